// One archive read, record after record: the loop the archives page's reader
// and ketran-cli both go through. The job's records are asked for in order,
// each in the register layer's retry loop; the read ends at the first record
// no attempt could read, or when it is cancelled.
#pragma once

#include "archive_records.h"
#include "cancel.h"
#include "history/store.h"
#include "maps/archives.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class DeviceLink;

namespace archives {

// A record's answer decoded: the line a table shows and a file saves, and
// what the history keeps of it (nothing for an empty slot).
struct DecodedRecord {
    archive::Line line;
    std::optional<history::Record> record;
};

// Record k of a job (its answer `response`): the line numbered k + 1 and,
// when `for_history`, its history record.
DecodedRecord decode_record(const ReadJob &job, int64_t k, std::span<const uint8_t> response, bool for_history = true);

class ArchiveRead {
public:
    // The attempts of each record: `attempts`, or number_of_retries as they
    // are now (0).
    ArchiveRead(const ReadJob &job, int device_address, int attempts = 0);

    const ReadJob &job() const { return job_; }
    // The records read so far: the index of the next one.
    int64_t read() const { return next_; }
    bool complete() const { return next_ >= job_.count; }
    // Whole percent of the records read, when it changed since it was last
    // asked for (the first time: 0).
    std::optional<int> progress();
    // Reads the next record: its answer, or empty when no attempt succeeded
    // (the meter did not answer, a stop request, `cancel`).
    std::vector<uint8_t> next(DeviceLink &link, const CancelToken &cancel);

    // Every record left, in order: `progress` before each request whose
    // percentage is new, `answer` with each record read (k and its answer).
    // Ends at the first record not read or once `cancel` is cancelled; true
    // when the read is complete.
    bool run(DeviceLink &link, const CancelToken &cancel, const std::function<void(int percent)> &on_progress,
             const std::function<void(int64_t k, std::vector<uint8_t> answer)> &on_answer);

private:
    ReadJob job_;
    int attempts_;
    int device_address_;
    int64_t next_ = 0;
    int last_percent_ = -1;
};

}  // namespace archives
