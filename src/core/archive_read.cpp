/*
 * Steps through the records of one read job and turns single answers into lines and history
 * records. run() drives the loop: it reports a new percentage, gets one answer through next() and
 * passes it on undecoded, leaving decode_record to the caller. next_ moves only after a successful
 * read, so another run() on the same object starts at the record that failed.
 */
#include "archive_read.h"

#include "registers.h"

namespace archives {

DecodedRecord decode_record(const ReadJob &job, int64_t k, std::span<const uint8_t> response, bool for_history)
{
    DecodedRecord d{archive::decode_line(job.archive, response, static_cast<int>(k + 1)), std::nullopt};
    // Only mode 0 passes on a record index: start 100 and k 3 give 103.
    if (for_history)
        d.record = history::record_of(job.archive, response, job.mode == 0 ? job.start + k : 0, d.line);
    return d;
}

ArchiveRead::ArchiveRead(const ReadJob &job, int device_address, int attempts)
    : job_(job), attempts_(attempts > 0 ? attempts : reg::attempts()), device_address_(device_address)
{
}

std::optional<int> ArchiveRead::progress()
{
    // Multiplying before dividing keeps the integer percent: 1 of 3 gives 33. A job without
    // records counts as finished.
    const int percent = job_.count > 0 ? static_cast<int>(100 * next_ / job_.count) : 100;
    if (percent == last_percent_)
        return std::nullopt;
    last_percent_ = percent;
    return percent;
}

std::vector<uint8_t> ArchiveRead::next(DeviceLink &link, const CancelToken &cancel)
{
    if (complete())
        return {};
    std::vector<uint8_t> response = read_record(link, job_, next_, attempts_, device_address_, cancel);
    if (!response.empty())
        ++next_;
    return response;
}

bool ArchiveRead::run(DeviceLink &link, const CancelToken &cancel, const std::function<void(int percent)> &on_progress,
                      const std::function<void(int64_t k, std::vector<uint8_t> answer)> &on_answer)
{
    while (!complete() && !cancel.cancelled()) {
        // Asked only while records remain, so this loop never reports 100.
        if (const auto percent = progress(); percent && on_progress)
            on_progress(*percent);
        const int64_t k = next_;
        std::vector<uint8_t> response = next(link, cancel);
        if (response.empty())
            break;
        on_answer(k, std::move(response));
    }
    return complete();
}

}  // namespace archives
