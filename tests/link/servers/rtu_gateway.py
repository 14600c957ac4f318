#!/usr/bin/python3
"""A Modbus TCP to RTU gateway in front of a serial line, for the network port tests.

    rtu_gateway.py PORT TTY [--late]

Serves on 127.0.0.1:PORT one connection at a time: every Modbus TCP request
goes to TTY as an RTU frame (unit id as the address, a CRC appended) and the
RTU answer (the bytes until the line has been quiet for 50 ms) goes back
without its address and CRC, under the request's transaction id. Nothing is
sent back when the line stays silent. --late: every answer is preceded by the
previous answer again, under the previous transaction id, as a gateway does
that delivers an answer after its client has given up on it. Prints "ready"
once listening.
"""
import os
import select
import socket
import sys
import termios
import tty


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def read_answer(fd):
    answer = b""
    wait = 2.0
    while True:
        ready, _, _ = select.select([fd], [], [], wait)
        if not ready:
            return answer
        answer += os.read(fd, 512)
        wait = 0.05


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def serve(conn, fd, late):
    previous = None
    while True:
        header = read_exactly(conn, 7)
        if header is None:
            return
        length = int.from_bytes(header[4:6], "big")
        pdu = read_exactly(conn, length - 1)
        if pdu is None:
            return
        frame = header[6:7] + pdu
        termios.tcflush(fd, termios.TCIFLUSH)
        os.write(fd, frame + crc16(frame))
        answer = read_answer(fd)
        if len(answer) < 4 or crc16(answer[:-2]) != answer[-2:]:
            continue
        body = answer[:-2]  # unit id and PDU
        reply = header[0:4] + len(body).to_bytes(2, "big") + body
        out = (previous or b"") + reply if late else reply
        conn.sendall(out)
        previous = reply  # sent again, under its own (then older) transaction id


def main():
    port = int(sys.argv[1])
    fd = os.open(sys.argv[2], os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    late = "--late" in sys.argv[3:]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(4)
    print("ready", flush=True)
    while True:
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with conn:
            serve(conn, fd, late)


if __name__ == "__main__":
    main()
