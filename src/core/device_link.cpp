/*
 * Loads the device library at run time and presents its exported functions as a DeviceLink. A
 * loader opens the library, resolves the required names into an array and hands it to a
 * LoadedLink, which forwards each call through a stored pointer; optional functions are attached
 * afterwards. A link is either published as the program's current one through an atomic pointer,
 * or made on an in-memory copy for a caller that needs separate library state. A port failure is
 * passed to one replaceable handler guarded by a mutex.
 */
#include "device_link.h"

#include "config.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

// The order is a contract with the LoadedLink constructor, which picks each address by its
// position. Moving a name here without moving its index there would call a function through the
// wrong signature.
const char *const device_link_symbols[16] = {
    "build_server",
    "close_connection",
    "read_discrete_output_type",
    "read_discrete_output_type32",
    "read_reg_entry",
    "read_discrete_input",
    "read_discrete_input32",
    "read_reg_entry_input",
    "write_discrete_output_type",
    "write_discrete_output_type32",
    "write_reg_entry",
    "read_archive",
    "read_date",
    "write_date",
    "read_time_mode",
    "write_time_mode",
};

namespace {

extern "C" {
using build_server_fn = int (*)(int, const char *, int, char, uint32_t, uint32_t, uint32_t, uint32_t);
using void_fn = int (*)();
using rd_fn = int (*)(uint16_t *, int);
using wr_fn = int (*)(const uint16_t *, int);
using archive_fn = int (*)(const uint8_t *, const uint8_t *, const uint8_t *, int, uint8_t *, int);
using mode_rd_fn = int (*)(uint16_t *);
using mode_wr_fn = int (*)(const uint16_t *);
using set_trace_fn = void (*)(DeviceLink::TraceHook);
using raw_exchange_fn = int (*)(const uint8_t *, int, uint8_t *, int, int);
using query_fn = int (*)();
using identification_fn = int (*)(uint8_t *, int);
}

// Forwards every operation to the library unchanged. The sixteen required pointers are set by the
// constructor; the optional ones start null and are tested before each use, so an older or smaller
// library gives the fallback result instead of a call through null.
class LoadedLink final : public DeviceLink {
public:
    // The parameter is a reference to an array of exactly 16, so an array of another size does not
    // compile.
    explicit LoadedLink(void *handle, void *const (&s)[16]) : handle_(handle)
    {
        build_ = reinterpret_cast<build_server_fn>(s[0]);
        close_ = reinterpret_cast<void_fn>(s[1]);
        rd_out_ = reinterpret_cast<rd_fn>(s[2]);
        rd_out32_ = reinterpret_cast<rd_fn>(s[3]);
        rd_entry_ = reinterpret_cast<rd_fn>(s[4]);
        rd_in_ = reinterpret_cast<rd_fn>(s[5]);
        rd_in32_ = reinterpret_cast<rd_fn>(s[6]);
        rd_entry_in_ = reinterpret_cast<rd_fn>(s[7]);
        wr_out_ = reinterpret_cast<wr_fn>(s[8]);
        wr_out32_ = reinterpret_cast<wr_fn>(s[9]);
        wr_entry_ = reinterpret_cast<wr_fn>(s[10]);
        archive_ = reinterpret_cast<archive_fn>(s[11]);
        rd_date_ = reinterpret_cast<rd_fn>(s[12]);
        wr_date_ = reinterpret_cast<wr_fn>(s[13]);
        rd_mode_ = reinterpret_cast<mode_rd_fn>(s[14]);
        wr_mode_ = reinterpret_cast<mode_wr_fn>(s[15]);
    }
    // The library stays loaded until the process ends: readers may still be
    // inside an operation while the program shuts down.
    ~LoadedLink() override = default;

    int build_server(int a, const char *p, int b, char par, uint32_t rs, uint32_t rus, uint32_t bs,
                     uint32_t bus) override
    {
        return build_(a, p, b, par, rs, rus, bs, bus);
    }
    int close_connection() override { return close_(); }
    int read_discrete_output_type(uint16_t *b, int a) override { return rd_out_(b, a); }
    int read_discrete_output_type32(uint16_t *b, int a) override { return rd_out32_(b, a); }
    int read_reg_entry(uint16_t *b, int a) override { return rd_entry_(b, a); }
    int read_discrete_input(uint16_t *b, int a) override { return rd_in_(b, a); }
    int read_discrete_input32(uint16_t *b, int a) override { return rd_in32_(b, a); }
    int read_reg_entry_input(uint16_t *b, int a) override { return rd_entry_in_(b, a); }
    int write_discrete_output_type(const uint16_t *b, int a) override { return wr_out_(b, a); }
    int write_discrete_output_type32(const uint16_t *b, int a) override { return wr_out32_(b, a); }
    int write_reg_entry(const uint16_t *b, int a) override { return wr_entry_(b, a); }
    int read_archive(const uint8_t *ar, const uint8_t *c, const uint8_t *k, int m, uint8_t *r, int d) override
    {
        return archive_(ar, c, k, m, r, d);
    }
    int read_date(uint16_t *b, int w) override { return rd_date_(b, w); }
    int write_date(const uint16_t *b, int w) override { return wr_date_(b, w); }
    int read_time_mode(uint16_t *b) override { return rd_mode_(b); }
    int write_time_mode(const uint16_t *b) override { return wr_mode_(b); }
    bool set_trace(TraceHook hook) override
    {
        // Without the symbol the hook is dropped and the caller learns it from false. A null hook
        // is still passed on, since that is how tracing is turned off.
        if (!set_trace_)
            return false;
        set_trace_(hook);
        return true;
    }
    void set_trace_symbol(void *symbol) { set_trace_ = reinterpret_cast<set_trace_fn>(symbol); }
    int raw_exchange(const uint8_t *request, int length, uint8_t *answer, int answer_size, int timeout_ms) override
    {
        return raw_ ? raw_(request, length, answer, answer_size, timeout_ms) : raw_unsupported;
    }
    void set_raw_symbol(void *symbol) { raw_ = reinterpret_cast<raw_exchange_fn>(symbol); }
    // A library without the query answers false, the same as one that saw no refusal.
    bool archive_function_refused() override { return refused_ && refused_() != 0; }
    void set_refused_symbol(void *symbol) { refused_ = reinterpret_cast<query_fn>(symbol); }
    int read_identification(uint8_t *name, int device_address) override
    {
        return identify_ ? identify_(name, device_address) : identification_unsupported;
    }
    void set_identification_symbol(void *symbol) { identify_ = reinterpret_cast<identification_fn>(symbol); }

private:
    void *handle_;
    build_server_fn build_;
    void_fn close_;
    rd_fn rd_out_, rd_out32_, rd_entry_, rd_in_, rd_in32_, rd_entry_in_, rd_date_;
    wr_fn wr_out_, wr_out32_, wr_entry_, wr_date_;
    archive_fn archive_;
    mode_rd_fn rd_mode_;
    mode_wr_fn wr_mode_;
    set_trace_fn set_trace_ = nullptr;  // optional: a library without a trace still loads
    raw_exchange_fn raw_ = nullptr;     // optional as well
    query_fn refused_ = nullptr;        // optional as well
    identification_fn identify_ = nullptr;  // optional as well
};

// Not owned: whoever publishes a link must keep it alive while an operation may still use it.
std::atomic<DeviceLink *> current_link{nullptr};

}  // namespace

// Either returns a link with all sixteen operations resolved, or no link and an error text.
LinkLoadResult load_device_link(const std::string &path)
{
    LinkLoadResult result;
    // RTLD_NOW makes unresolved references fail here rather than in the middle of an operation.
    // RTLD_LOCAL keeps the symbols out of the lookup of libraries loaded later, which matters when
    // several copies export the same names.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        result.error = "cannot load the device link library " + path + ": " + (why ? why : "unknown error");
        return result;
    }
    void *symbols[16];
    for (int i = 0; i < 16; ++i) {
        dlerror();
        symbols[i] = dlsym(handle, device_link_symbols[i]);
        // One missing name rejects the whole library, and it is closed again because no link will
        // hold its functions.
        if (!symbols[i]) {
            result.error = "the device link library " + path + " lacks the operation " + device_link_symbols[i];
            dlclose(handle);
            return result;
        }
    }
    auto link = std::make_unique<LoadedLink>(handle, symbols);
    dlerror();
    // From here a null result of dlsym is acceptable: the setter stores it and the link reports
    // that operation as unsupported.
    link->set_trace_symbol(dlsym(handle, "set_trace"));
    dlerror();
    link->set_raw_symbol(dlsym(handle, "raw_exchange"));
    dlerror();
    link->set_refused_symbol(dlsym(handle, "archive_function_refused"));
    dlerror();
    link->set_identification_symbol(dlsym(handle, "read_identification"));
    result.link = std::move(link);
    return result;
}

std::vector<std::string> device_link_paths(const std::string &program_dir)
{
    std::vector<std::string> paths;
    // An empty folder is skipped, as it would otherwise produce the absolute path
    // /c_files/main.so.
    if (!program_dir.empty())
        paths.push_back(program_dir + "/c_files/main.so");
    paths.emplace_back(config::so_file);
    return paths;
}

LinkLoadResult load_device_link_from(const std::vector<std::string> &paths)
{
    // Existence alone settles the choice. A broken library in the first place is reported and not
    // hidden by falling through to the next path.
    for (const std::string &path : paths)
        if (::access(path.c_str(), F_OK) == 0)
            return load_device_link(path);
    LinkLoadResult result;
    result.error = "no device link library; looked for";
    // The first path follows a space and the others a comma: for a and b the text ends with
    // "looked for a, b".
    for (size_t i = 0; i < paths.size(); ++i)
        result.error += (i ? ", " : " ") + paths[i];
    return result;
}

std::string program_dir()
{
    char buf[4096];
    // readlink does not terminate the text with a zero, so the string is built from the returned
    // length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    const std::string exe(buf, static_cast<size_t>(n));
    const auto slash = exe.rfind('/');
    // Cuts from the last slash on: /opt/app/prog gives /opt/app.
    return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

DeviceLink *device_link()
{
    // Acquire pairs with the release in set_device_link, so a thread that sees the pointer also
    // sees the link fully built.
    return current_link.load(std::memory_order_acquire);
}
void set_device_link(DeviceLink *link)
{
    current_link.store(link, std::memory_order_release);
}

namespace {
// Guards the handler itself, not the time it runs.
std::mutex port_failed_lock;
std::function<void()> port_failed_handler;
}  // namespace

void report_port_failed()
{
    // The handler is copied under the lock and called after it is released, so it may itself call
    // set_port_failed_handler without a deadlock, and a slow handler does not hold up other
    // threads.
    std::function<void()> handler;
    {
        std::lock_guard g(port_failed_lock);
        handler = port_failed_handler;
    }
    if (handler)
        handler();
}

void set_port_failed_handler(std::function<void()> handler)
{
    // A report that has already copied the previous handler may still run it after this returns,
    // so what that handler uses must outlive the replacement.
    std::lock_guard g(port_failed_lock);
    port_failed_handler = std::move(handler);
}

// Copies the file into an anonymous memory file and loads that, so each call gets a library with
// variables of its own. Each failure returns a null link and an error text.
LinkLoadResult load_private_device_link(const std::string &path)
{
    LinkLoadResult result;
    QFile library(QString::fromStdString(path));
    if (!library.open(QIODevice::ReadOnly)) {
        result.error = "cannot read the device link library " + path;
        return result;
    }
    const QByteArray bytes = library.readAll();
    // The descriptor stays open: the loaded copy is known by its path.
    const int fd = ::memfd_create("ketran-link", MFD_CLOEXEC);
    if (fd < 0) {
        result.error = "cannot make a private copy of the device link library " + path;
        return result;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        // write may take fewer bytes than offered, so the loop goes on from where it stopped: of
        // 100 bytes, 60 may go first and 40 next. A result of 0 counts as failure, or the loop
        // could spin forever.
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0) {
            ::close(fd);
            result.error = "cannot make a private copy of the device link library " + path;
            return result;
        }
        written += n;
    }
    // Descriptors of earlier copies are still open, so this number, and with it the path, differs
    // from theirs. A repeated path could make the loader return a copy already loaded, and two
    // ports would then share one state.
    result = load_device_link("/proc/self/fd/" + std::to_string(fd));
    // Only a failed load gives the descriptor back, as no loaded copy then depends on its path.
    if (!result.link)
        ::close(fd);
    return result;
}
