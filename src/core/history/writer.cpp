#include "writer.h"

namespace history {

Writer::Writer(QString location) : location_(std::move(location)) {}

Writer::~Writer()
{
    // The store's connection is closed on the thread that opened it.
    queue_.put([this] { store_.reset(); });
}

void Writer::submit(MeterKey meter, std::vector<Record> records, std::function<void(const Result &)> done)
{
    queue_.put([this, meter = std::move(meter), records = std::move(records), done = std::move(done)]() mutable {
        const Result result = store(std::move(meter), records);
        if (done)
            done(result);
    });
}

void Writer::wait_idle()
{
    queue_.wait_idle();
}

Writer::Result Writer::store(MeterKey meter, std::vector<Record> &records)
{
    Result result;
    if (!store_)
        store_ = Store::open(location_, &result.error);
    if (store_ && meter.label.isEmpty()) {
        if (auto label = store_->remembered_label(meter.port, meter.address, &result.error)) {
            meter.label = *label;
        } else if (result.error.isEmpty()) {
            result.needs_label = true;
            result.offered = store_->default_label(meter.name, meter.address, meter.port, &result.error);
            for (const MeterKey &m : store_->meters(&result.error))
                result.labels << m.label;
        }
    }
    if (store_ && !meter.label.isEmpty() && result.error.isEmpty()) {
        result.label = meter.label;
        result.added = store_->add(meter, records, &result.error, &result.conflict_keys);
    }
    if (!result.error.isEmpty()) {
        result.conflict_keys.clear();  // the transaction was rolled back
        result.needs_label = false;
        store_.reset();  // a lost server connection is opened afresh next time
    }
    if (!result.error.isEmpty() || result.needs_label)
        result.unsaved = std::make_shared<std::vector<Record>>(std::move(records));
    return result;
}

}  // namespace history
