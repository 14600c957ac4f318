// Reading ketran-sim's request log (one JSON line per request handled):
// register requests with their function, protocol address, count and values,
// and archive requests with their archive number.
#pragma once

#include "sim_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

struct LoggedRequest {
    int fc = 0;
    int addr = -1;  // protocol address (reference minus 400001 / 300001)
    int count = 0;
    int archive = -1;              // fc 65: the archive number
    std::vector<unsigned> values;  // answered (reads) or written (writes)

    bool is_write() const { return fc == 6 || fc == 16; }
};

inline std::optional<LoggedRequest> parse_logged_request(const std::string &line)
{
    LoggedRequest l;
    if (std::sscanf(line.c_str(), "{\"fc\":65,\"archive\":%d", &l.archive) == 1) {
        l.fc = 65;
        return l;
    }
    int used = 0;
    if (std::sscanf(line.c_str(), "{\"fc\":%d,\"addr\":%d,\"count\":%d%n", &l.fc, &l.addr, &l.count, &used) != 3)
        return std::nullopt;
    const auto at = line.find("\"values\":[", static_cast<std::size_t>(used));
    if (at == std::string::npos)
        return l;
    const char *p = line.c_str() + at + 10;
    while (*p && *p != ']') {
        char *end = nullptr;
        l.values.push_back(static_cast<unsigned>(std::strtoul(p, &end, 10)));
        if (end == p)
            break;
        p = *end == ',' ? end + 1 : end;
    }
    return l;
}

// The requests logged from line `from` on.
inline std::vector<LoggedRequest> logged_since(const SimProcess &sim, std::size_t from = 0)
{
    std::vector<LoggedRequest> out;
    const std::vector<std::string> lines = sim.log_lines();
    for (std::size_t i = from; i < lines.size(); ++i)
        if (auto l = parse_logged_request(lines[i]))
            out.push_back(*l);
    return out;
}

// The writes logged from line `from` on.
inline std::vector<LoggedRequest> writes_since(const SimProcess &sim, std::size_t from = 0)
{
    std::vector<LoggedRequest> out;
    for (const LoggedRequest &l : logged_since(sim, from))
        if (l.is_write())
            out.push_back(l);
    return out;
}

// Holding register protocol address of a 4xxxxx reference.
inline int holding_addr(int reference)
{
    return reference - 400001;
}
