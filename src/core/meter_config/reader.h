#pragma once
// Reading a meter's configuration: the identity (channels, configuration type
// and configuration), then the items that decide the catalogue's shape, then
// every other item of the catalogue, in write order. Device work only: runs
// on any thread, through the same register layer the pages use.

#include "meter_config/catalogue.h"
#include "meter_config/snapshot.h"

#include "cancel.h"

#include <functional>

namespace meter_config {

struct ReadRequest {
    QString name;     // the meter's name from its identification answer
    int address = 1;  // the link's address and baud rate
    int baud = 0;
    QString program_version;
};

// done of total items read, and the one being read now.
using Progress = std::function<void(int done, int total, const QString &what)>;

struct ReadOutcome {
    bool ok = false;
    bool cancelled = false;
    Snapshot snapshot;  // complete when ok
    Shape shape;
    QString error;  // what could not be read
};

// Reads until the first read that fails (every attempt of the register
// layer): a configuration with gaps would restore a different meter. `cancel`
// ends it within one register operation.
ReadOutcome read_snapshot(const ReadRequest &request, const Progress &progress = {},
                          const CancelToken &cancel = CancelToken::never());

// The shape of the meter a snapshot was read from.
Shape shape_of(const Snapshot &snapshot);

// The items of a catalogue as entries with the given words.
Entry make_entry(const Item &item, const QVector<quint16> &words);

}  // namespace meter_config
