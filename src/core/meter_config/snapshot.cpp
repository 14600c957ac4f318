/*
 * Matches the entries of two snapshots by key through hash lookups, so their order does not affect
 * matching; a change of caption or text alone is no difference.
 */
#include "meter_config/snapshot.h"

#include <QHash>

namespace meter_config {

std::vector<Difference> compare(const Snapshot &a, const Snapshot &b)
{
    // Holds pointers into b.entries; for a repeated key the last entry wins.
    QHash<QString, const Entry *> in_b;
    for (const Entry &e : b.entries)
        in_b.insert(e.key, &e);
    QHash<QString, bool> in_a;
    std::vector<Difference> out;
    for (const Entry &e : a.entries) {
        in_a.insert(e.key, true);
        const auto it = in_b.constFind(e.key);
        if (it == in_b.constEnd())
            out.push_back({e.key, e, std::nullopt});
        else if ((*it)->words != e.words)
            out.push_back({e.key, e, **it});
    }
    for (const Entry &e : b.entries)
        if (!in_a.contains(e.key))
            out.push_back({e.key, std::nullopt, e});
    return out;
}

}  // namespace meter_config
