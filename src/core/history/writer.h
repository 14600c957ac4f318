// Stores the records of archive reads on a job queue of its own: a slow or
// unreachable database never holds up the window or the read, and the read's
// table and CSV file never depend on it.
#pragma once

#include "job_queue.h"
#include "store.h"

#include <functional>
#include <memory>

namespace history {

class Writer {
public:
    struct Result {
        Store::Added added;
        std::vector<int64_t> conflict_keys;  // keys of the records that differed
        QString error;                       // empty when stored (see error_summary)
        QString label;                       // the label the records were stored under
        // No label given and none remembered for the meter's port and
        // address: nothing was stored; ask the engineer, offering `offered`
        // (the default label) and the labels the history knows.
        bool needs_label = false;
        QString offered;
        QStringList labels;
        // The records when they were not stored (an error, a label to ask):
        // they are the caller's again, to submit once more.
        std::shared_ptr<std::vector<Record>> unsaved;
    };

    // `location` as Store::open takes it; the store is opened on the writer's
    // thread at the first write (and again after a failure to open).
    explicit Writer(QString location);
    // Finishes the writes already submitted, then ends.
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    const QString &location() const { return location_; }

    // Queues one read's records, stored in one transaction under meter.label;
    // an empty label is the one remembered for meter.port and meter.address.
    // `done` runs on the writer's thread with the outcome.
    void submit(MeterKey meter, std::vector<Record> records, std::function<void(const Result &)> done);
    // Returns once every write submitted so far is done.
    void wait_idle();

private:
    // On the queue's thread.
    Result store(MeterKey meter, std::vector<Record> &records);

    const QString location_;
    std::unique_ptr<Store> store_;  // the queue's thread only
    JobQueue queue_;                // last: ends first, its jobs done
};

}  // namespace history
