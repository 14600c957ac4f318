// libFuzzer target: any bytes as the answer to a request of any archive. The
// first byte picks the archive (0-14), the rest is the response buffer (of any
// length: bytes past its end read as 0); the input's size is the line number.
// Every input must give a line of the archive's cell count.
#include "archive_records.h"

#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int archive = data[0] % archive::archive_count;
    const int line_number = static_cast<int>(size);
    const std::span<const uint8_t> response(data + 1, size - 1);
    const archive::Line line = archive::decode_line(archive, response, line_number);
    if (line.cells.size() != archive::cell_count(archive::kind_of(archive)))
        __builtin_trap();
    // A decoded record starts with its number and always joins the saved
    // lines; anything else repeats one of the two texts in every cell.
    if (line.cells.front() == QString::number(line_number)) {
        if (!line.saved)
            __builtin_trap();
    } else {
        const QString &why = line.cells.front();
        if (why != archive::no_record_text && why != archive::length_mismatch_text)
            __builtin_trap();
        for (const QString &cell : line.cells)
            if (cell != why)
                __builtin_trap();
    }
    return 0;
}
