/*
 * Turns the command line into one Options value. parse_options walks the arguments once, passes
 * numbers through range-checked converters and lists through their own parsers, and settles what
 * depends on several options after the walk. --bus and --foreign append to one list of slaves, and
 * --set and --set-float to one list of presets, so entries of either kind keep their command-line
 * order. A refused argument throws std::invalid_argument, so the caller gets either a complete
 * Options or none.
 */
#include "options.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <stdexcept>

#include "cp1251.h"

namespace ksim {

// The limits quoted in this text are typed by hand, apart from the ones parse_options passes to
// its converters; a changed range has to be changed in both places.
const char *const kUsage = "usage: ketran-sim --link PATH [options]\n"
                           "       ketran-sim [--link PATH] --tcp PORT | --modbus-tcp PORT [options]\n"
                           "Simulated KETRAN OLMI-7 flow meter: a Modbus RTU slave on a pseudo-terminal,\n"
                           "and on the network behind a serial device server or a Modbus TCP gateway.\n"
                           "Prints 'listening URL' for each network listener, then 'ready PATH' (just\n"
                           "'ready' without --link) once serving; SIGTERM or SIGINT ends it.\n"
                           "Channel parameters, calibration values, outputs and dosers start filled in;\n"
                           "the fifteen archives answer function 65 with records made from the seed and clock;\n"
                           "calibration procedures and dose runs commanded over the line run in model time.\n"
                           "\n"
                           "  --link PATH        symlink to the pty slave (an existing symlink is replaced)\n"
                           "  --address N        slave address, holding 400001 (default 1)\n"
                           "  --channels N       number of channels 1..4, input 300027 (default 4)\n"
                           "  --config N         configuration index 0..7, input 300028 (default 0)\n"
                           "  --config-type N    0 multichannel, 1 multibeam, holding 400079 (default 0)\n"
                           "  --work-mode N      work mode 0..3, input 300032 (default 0)\n"
                           "  --name TEXT        device name of the identification answer (UTF-8, 18 characters)\n"
                           "  --seed N           seed of every pseudo-random value and fault (default 1)\n"
                           "  --alter-record A:T  the interval record of archive A (0-3) at time T (seconds since\n"
                           "                     01/01/70) reads with 1 m3 more forward volume in channel 1\n"
                           "  --freeze           the model does not tick: live values and clock stay constant\n"
                           "  --time-scale X     model time runs X times as fast (0.01..1000, default 1): flows,\n"
                           "                     volumes, doses and calibration procedures; the clock keeps real time\n"
                           "  --log FILE         one JSON line per request handled\n"
                           "  --log-times        each log line also with \"t_us\": the machine's monotonic clock, us\n"
                           "  --line-baud B      answer after the wire time of both frames at B bit/s\n"
                           "  --drop P           probability 0..1 of ignoring a request\n"
                           "  --corrupt P        probability 0..1 of flipping one byte of a reply\n"
                           "  --fault-fc F       --drop and --corrupt hit only requests of function code F\n"
                           "  --delay-ms N       extra delay before every reply\n"
                           "  --bus LIST         a multi-drop line instead of one meter: ADDR:RATE[:NAME],...\n"
                           "                     each a meter of its own (model, seed + address, name), answering\n"
                           "                     only requests at its address while the line is set to its rate\n"
                           "                     (and after the wire time at that rate); the other options apply\n"
                           "                     to every meter (--address is ignored, --line-baud sets only the\n"
                           "                     rate of the line behind --tcp)\n"
                           "  --foreign LIST     third-party Modbus slaves on the line: ADDR:RATE[:NAME],...\n"
                           "                     answering reads of any register with 4660 and nothing else; the\n"
                           "                     identification only when a NAME is given\n"
                           "  --set REF=W[,W...]  after power-up, holding register REF (4xxxxx) and those after\n"
                           "                     it hold the words W (0..65535); repeatable, later ones win\n"
                           "  --set-float REF=X  after power-up, holding registers REF, REF+1 hold the float X\n"
                           "                     (high word first); repeatable\n"
                           "  --silent-after-writes N  after N register writes taken the meter answers nothing\n"
                           "                     more (from the next write on; the log marks each request \"silent\")\n"
                           "  --dump FILE        on exit write every nonzero holding register to FILE, one\n"
                           "                     \"ADDR VALUE\" line each (protocol address, decimal)\n"
                           "  --tcp PORT         also a serial device server on TCP PORT (0: a free one): the\n"
                           "                     line's RTU frames, CRC included, inside the connection, with\n"
                           "                     the line timing of --line-baud; the line behind it runs at\n"
                           "                     --line-baud (19200 if not given), and --bus meters at another\n"
                           "                     rate do not hear it. Prints 'listening tcp://HOST:PORT'\n"
                           "  --modbus-tcp PORT  also a Modbus TCP gateway on TCP PORT (0: a free one): MBAP\n"
                           "                     header, the unit id is the meter's address on the line (each\n"
                           "                     --bus meter reached at its own rate), every function passed\n"
                           "                     on (65 and 17 included); answers carry the request's\n"
                           "                     transaction id and leave after the line's wire time. An answer\n"
                           "                     spoilt by --corrupt, or none from the line, gives the client\n"
                           "                     nothing. Prints 'listening modbus-tcp://HOST:PORT'\n"
                           "  --listen ADDR      numeric address the listeners bind to (default 127.0.0.1);\n"
                           "                     each listener serves one client at a time: a second client's\n"
                           "                     connection waits until the first one has closed\n"
                           "  --drop-connection-after N  a listener closes the client's connection after N\n"
                           "                     requests (each new connection gets N more)\n"
                           "  --help             this text\n";

// parse_bus accepts only these rates, and its error message spells the list out again, so a new
// rate must be added there too.
const int kRates[8] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

namespace {

// Decimal only, with both bounds included. The whole text must be a number: "12x" stops at the x
// and is refused, while a leading plus or minus sign is accepted before the range is checked.
long long to_int(const std::string &opt, const std::string &v, long long lo, long long hi)
{
    char *end = nullptr;
    const long long x = std::strtoll(v.c_str(), &end, 10);
    // The empty test is needed because strtoll reads an empty text as 0 and leaves end on the
    // terminator, which would look like a valid zero. A number too large for long long comes back
    // as the largest or smallest value, which lies outside the bounds used in this file and so
    // fails the range test.
    if (v.empty() || *end != '\0' || x < lo || x > hi) {
        throw std::invalid_argument(opt + ": expected a whole number " + std::to_string(lo) + ".." +
                                    std::to_string(hi) + ", got '" + v + "'");
    }
    return x;
}

// Works as to_int does but for fractions and exponents, so 0.5 and 5e-1 are the same value; the
// message does not quote the bounds.
double to_double(const std::string &opt, const std::string &v, double lo, double hi)
{
    char *end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    // The range test is written as a negated "inside" because strtod also accepts "nan", and every
    // comparison with NaN is false: x < lo || x > hi would let it through. An infinity fails
    // against the finite bounds.
    if (v.empty() || *end != '\0' || !(x >= lo && x <= hi)) {
        throw std::invalid_argument(opt + ": expected a number in range, got '" + v + "'");
    }
    return x;
}

// ADDR:RATE[:NAME],... of --bus and --foreign.
void parse_bus(const std::string &opt, const std::string &list, bool foreign, std::vector<BusSlave> &out)
{
    // Each turn takes the text from at up to the next comma or the end. An empty list or a
    // trailing comma gives an empty item, which has no colon and is refused.
    std::size_t at = 0;
    while (at <= list.size()) {
        // find returns npos for the last item; min turns that into the list's size, so the length
        // computed below is right for it as well.
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        at = comma + 1;
        const std::size_t c1 = item.find(':');
        if (c1 == std::string::npos)
            throw std::invalid_argument(opt + ": expected ADDR:RATE[:NAME], got '" + item + "'");
        // Only the first two colons separate fields, so a NAME may contain colons itself, but not
        // a comma, which ends the item.
        const std::size_t c2 = item.find(':', c1 + 1);
        BusSlave s;
        s.foreign = foreign;
        // 1..247 are the addresses Modbus allows for single slaves; 0 is broadcast and those above
        // 247 are reserved.
        s.address = static_cast<int>(to_int(opt, item.substr(0, c1), 1, 247));
        // The rate runs from after the first colon to the second one, or to the end if there is no
        // NAME. In "5:9600:A" c1 is 1 and c2 is 6, so four characters from position 2 give 9600.
        s.rate = static_cast<int>(
            to_int(opt, item.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), 1, 115200));
        // The bounds above are only a coarse limit: 12000 passes them and is refused here.
        if (std::find(std::begin(kRates), std::end(kRates), s.rate) == std::end(kRates))
            throw std::invalid_argument(opt + ": rate " + std::to_string(s.rate) +
                                        " is none of 1200 2400 4800 9600 19200 38400 57600 115200");
        // Without a second colon the name stays empty, and "5:9600:" leaves it empty too.
        if (c2 != std::string::npos)
            s.name = item.substr(c2 + 1);
        // out also holds the slaves of earlier --bus and --foreign options, so an address may be
        // used once across both kinds, whatever their rates.
        for (const BusSlave &o : out)
            if (o.address == s.address)
                throw std::invalid_argument(opt + ": address " + std::to_string(s.address) + " twice on the line");
        out.push_back(s);
        if (comma == list.size())
            break;
    }
}

// REF=... of --set and --set-float: the protocol address of a 4xxxxx reference.
std::uint16_t preset_address(const std::string &opt, const std::string &ref, int words)
{
    // These bounds map exactly onto protocol addresses 0..65535, so the narrowing cast at the end
    // loses nothing.
    const long long r = to_int(opt, ref, 400001, 465536);
    // The last word must still lie at 65535 or below. Reference 465536 is address 65535: one word
    // gives 65536 and passes, while a float's two words give 65537 and are refused.
    if (r - 400001 + words > 65536)
        throw std::invalid_argument(opt + ": register " + ref + " has no room for the value");
    return static_cast<std::uint16_t>(r - 400001);
}

// Parses the value before the reference, because the room check needs the number of words; if both
// are wrong, the value is the one reported.
Options::Preset parse_set(const std::string &opt, const std::string &v)
{
    const std::size_t eq = v.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument(opt + ": expected REF=VALUE, got '" + v + "'");
    Options::Preset p;
    const std::string values = v.substr(eq + 1);
    if (opt == "--set-float") {
        // The bounds lie just inside the largest finite float, so the conversion from double
        // cannot overflow to infinity.
        const float f = static_cast<float>(to_double(opt, values, -3.4e38, 3.4e38));
        const auto bits = std::bit_cast<std::uint32_t>(f);
        // High word first, as the usage text promises: 1.5 has the bits 0x3FC00000 and becomes the
        // words 16320 and 0.
        p.words = {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)};
    } else {
        std::size_t at = 0;
        // Consecutive words go to consecutive registers. An empty item, as in "1,,2" or after a
        // trailing comma, is refused by to_int, so words is never empty after this loop.
        while (at <= values.size()) {
            const std::size_t comma = std::min(values.find(',', at), values.size());
            p.words.push_back(static_cast<std::uint16_t>(to_int(opt, values.substr(at, comma - at), 0, 65535)));
            at = comma + 1;
        }
    }
    p.addr = preset_address(opt, v.substr(0, eq), static_cast<int>(p.words.size()));
    return p;
}

}  // namespace

// args must not include the program's name, since an argument that matches no option is refused.
// Scalar options given twice keep the last value, while --bus, --foreign, --set, --set-float and
// --alter-record accumulate.
Options parse_options(const std::vector<std::string> &args)
{
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string opt = args[i];
        std::string value;
        bool has_value = false;
        // Accepts --opt=value beside --opt value. Only the first equals sign splits, so
        // --set=400001=5 gives the option --set and the value 400001=5, which parse_set splits
        // again.
        if (const auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
            has_value = true;
        }
        // Fetches the value only when an option asks for it, so flags such as --freeze leave the
        // following argument alone. It advances the loop's own i, which keeps the value from being
        // read as an option, and it takes that argument whatever it looks like, even one starting
        // with a dash.
        auto next = [&]() -> const std::string & {
            if (!has_value) {
                if (i + 1 >= args.size())
                    throw std::invalid_argument(opt + ": missing value");
                value = args[++i];
                // Marks the value as taken, so a second call for the same option would return it
                // again instead of consuming another argument.
                has_value = true;
            }
            return value;
        };
        if (opt == "--help" || opt == "-h")
            o.help = true;
        else if (opt == "--freeze")
            o.model.freeze = true;
        else if (opt == "--link")
            o.link = next();
        else if (opt == "--address")
            o.model.address = static_cast<int>(to_int(opt, next(), 1, 255));
        else if (opt == "--channels")
            o.model.channels = static_cast<int>(to_int(opt, next(), 1, 4));
        else if (opt == "--config")
            o.model.config = static_cast<int>(to_int(opt, next(), 0, 7));
        else if (opt == "--config-type")
            o.model.config_type = static_cast<int>(to_int(opt, next(), 0, 1));
        else if (opt == "--work-mode")
            o.model.work_mode = static_cast<int>(to_int(opt, next(), 0, 3));
        else if (opt == "--time-scale")
            o.model.time_scale = to_double(opt, next(), 0.01, 1000);
        else if (opt == "--name")
            o.name = next();
        else if (opt == "--alter-record") {
            // ARCHIVE:TIME, the interval archive 0-3 and the record's time in seconds.
            const std::string v = next();
            // The first colon separates archive from time: "2:3600" means archive 2 and second
            // 3600.
            const auto colon = v.find(':');
            if (colon == std::string::npos)
                throw std::invalid_argument("--alter-record: ARCHIVE:TIME expected");
            o.server.altered_records.emplace_back(static_cast<int>(to_int(opt, v.substr(0, colon), 0, 3)),
                                                  to_int(opt, v.substr(colon + 1), 0, 1LL << 40));
        } else if (opt == "--seed")
            o.model.seed = static_cast<std::uint64_t>(to_int(opt, next(), 0, 1LL << 62));
        else if (opt == "--log")
            o.server.log_path = next();
        else if (opt == "--log-times")
            o.server.log_times = true;
        else if (opt == "--line-baud")
            o.server.line_baud = to_double(opt, next(), 1, 1e9);
        else if (opt == "--drop")
            o.server.drop = to_double(opt, next(), 0, 1);
        else if (opt == "--corrupt")
            o.server.corrupt = to_double(opt, next(), 0, 1);
        else if (opt == "--fault-fc")
            o.server.fault_fc = static_cast<int>(to_int(opt, next(), 1, 255));
        else if (opt == "--bus")
            parse_bus(opt, next(), false, o.bus);
        else if (opt == "--foreign")
            parse_bus(opt, next(), true, o.bus);
        else if (opt == "--set" || opt == "--set-float")
            o.presets.push_back(parse_set(opt, next()));
        else if (opt == "--silent-after-writes")
            o.server.silent_after_writes = static_cast<long>(to_int(opt, next(), 0, 1000000000));
        else if (opt == "--dump")
            o.dump = next();
        else if (opt == "--tcp")
            o.tcp_port = static_cast<int>(to_int(opt, next(), 0, 65535));
        else if (opt == "--modbus-tcp")
            o.modbus_tcp_port = static_cast<int>(to_int(opt, next(), 0, 65535));
        else if (opt == "--listen")
            o.listen = next();
        else if (opt == "--drop-connection-after")
            o.drop_connection_after = static_cast<long>(to_int(opt, next(), 1, 1000000000));
        else if (opt == "--delay-ms")
            o.server.delay_ms = static_cast<int>(to_int(opt, next(), 0, 600000));
        else
            throw std::invalid_argument("unknown option " + args[i]);
    }
    // Port values accepted above are 0 or more, so a negative one means the option was not given.
    // --help lifts the requirement, so it works alone, and --listen by itself does not meet it.
    if (!o.help && o.link.empty() && o.tcp_port < 0 && o.modbus_tcp_port < 0)
        throw std::invalid_argument("--link PATH is required (or --tcp PORT, --modbus-tcp PORT)");
    // Copied after the loop so that the server shares the model's seed and channel count wherever
    // --seed and --channels stand on the command line, or when they are left out.
    o.server.seed = o.model.seed;
    o.server.channels = o.model.channels;
    // Built here once, from the last --name given or from the default; o.name itself keeps the
    // text as typed.
    o.server.name = device_name_field(o.name);
    return o;
}

}  // namespace ksim
