#include "writer.h"

namespace history {

Writer::Writer(QString location) : location_(std::move(location)), thread_([this] { run(); }) {}

Writer::~Writer()
{
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Writer::submit(MeterKey meter, std::vector<Record> records, std::function<void(const Result &)> done)
{
    {
        std::lock_guard guard(lock_);
        jobs_.push_back(Job{std::move(meter), std::move(records), std::move(done)});
    }
    wake_.notify_all();
}

void Writer::wait_idle()
{
    std::unique_lock guard(lock_);
    idle_.wait(guard, [this] { return jobs_.empty() && !busy_; });
}

void Writer::run()
{
    std::unique_ptr<Store> store;
    for (;;) {
        Job job;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return quit_ || !jobs_.empty(); });
            if (jobs_.empty())
                break;  // quit with nothing left to write
            job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
        }
        Result result;
        if (!store)
            store = Store::open(location_, &result.error);
        if (store && job.meter.label.isEmpty()) {
            if (auto label = store->remembered_label(job.meter.port, job.meter.address, &result.error)) {
                job.meter.label = *label;
            } else if (result.error.isEmpty()) {
                result.needs_label = true;
                result.offered = store->default_label(job.meter.name, job.meter.address, job.meter.port, &result.error);
                for (const MeterKey &m : store->meters(&result.error))
                    result.labels << m.label;
            }
        }
        if (store && !job.meter.label.isEmpty() && result.error.isEmpty()) {
            result.label = job.meter.label;
            result.added = store->add(job.meter, job.records, &result.error, &result.conflict_keys);
        }
        if (!result.error.isEmpty()) {
            result.conflict_keys.clear();  // the transaction was rolled back
            result.needs_label = false;
            store.reset();  // a lost server connection is opened afresh next time
        }
        if (!result.error.isEmpty() || result.needs_label)
            result.unsaved = std::make_shared<std::vector<Record>>(std::move(job.records));
        if (job.done)
            job.done(result);
        {
            std::lock_guard guard(lock_);
            busy_ = false;
        }
        idle_.notify_all();
    }
    store.reset();
    idle_.notify_all();
}

}  // namespace history
