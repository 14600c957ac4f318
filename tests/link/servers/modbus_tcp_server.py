#!/usr/bin/python3
"""A Modbus TCP server of a third party (pymodbus) for the network port tests.

    modbus_tcp_server.py PORT [--unit N] [--holding A=V,...] [--holding-dump FILE]
                         [--input A=V,...] [--log FILE]

Serves on 127.0.0.1:PORT one unit with the registers given (zero-based
addresses, every other register 0); --holding-dump: the holding registers of
a file of "ADDRESS VALUE" lines, as the simulated meter's --dump writes them. Every write is appended to FILE as a line
"write ADDRESS VALUE VALUE...". Prints "ready" once listening; SIGTERM ends it.
"""
import argparse
import logging
import socket
import sys
import threading
import time

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartTcpServer


def image(text):
    values = [0] * 65536
    for item in filter(None, (text or "").split(",")):
        address, value = item.split("=")
        values[int(address)] = int(value)
    return values


class LoggedBlock(ModbusSequentialDataBlock):
    def __init__(self, values, log):
        super().__init__(0, values)
        self.log = log

    def setValues(self, address, values):
        super().setValues(address, values)
        if self.log:
            with open(self.log, "a", encoding="ascii") as f:
                f.write("write %d %s\n" % (address, " ".join(str(v) for v in values)))


def announce_when_listening(port):
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            print("ready", flush=True)
            return
        except OSError:
            time.sleep(0.05)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--holding", default="")
    parser.add_argument("--holding-dump", default="")
    parser.add_argument("--input", default="")
    parser.add_argument("--log", default="")
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)
    holding = image(args.holding)
    if args.holding_dump:
        with open(args.holding_dump, encoding="ascii") as f:
            for line in f:
                address, value = line.split()
                holding[int(address)] = int(value)
    slave = ModbusSlaveContext(hr=LoggedBlock(holding, args.log),
                               ir=ModbusSequentialDataBlock(0, image(args.input)), zero_mode=True)
    context = ModbusServerContext(slaves={args.unit: slave}, single=False)
    threading.Thread(target=announce_when_listening, args=(args.port,), daemon=True).start()
    StartTcpServer(context=context, address=("127.0.0.1", args.port))


if __name__ == "__main__":
    sys.exit(main())
