// libFuzzer target: any bytes as the answer to a request of any archive. The
// first byte picks the archive (0-14), the rest is the response buffer.
// Decoding must give a line of the archive's cell count for every input.
#include "archive_records.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int archive = data[0] % archive::archive_count;
    const std::span<const uint8_t> response(data + 1, size - 1);
    const archive::Line line = archive::decode_line(archive, response, static_cast<int>(size));
    if (line.cells.size() != archive::cell_count(archive::kind_of(archive)))
        std::abort();
    return 0;
}
