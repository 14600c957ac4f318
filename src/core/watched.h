// A value that tells its handlers about every write, also when the new value
// equals the old one. Handlers run in the order they were added, on the thread
// that writes (always the GUI thread for values bound to widgets).
//
// While the handlers of a write run, further writes of the same value store
// the new value but notify nobody: two values that mirror each other update
// each other exactly once instead of echoing forever.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <utility>

template <class T> class Watched {
public:
    using Handler = std::function<void(const T &)>;

    Watched() = default;
    explicit Watched(T initial) : value_(std::move(initial)) {}
    Watched(const Watched &) = delete;
    Watched &operator=(const Watched &) = delete;

    const T &get() const { return value_; }
    operator const T &() const { return value_; }

    void set(T value)
    {
        value_ = std::move(value);
        if (notifying_)
            return;
        notifying_ = true;
        // Copy: a handler may add or remove handlers.
        const auto handlers = handlers_;
        for (const auto &[id, handler] : handlers) {
            (void)id;
            handler(value_);
        }
        notifying_ = false;
    }
    Watched &operator=(T value)
    {
        set(std::move(value));
        return *this;
    }

    // Returns an id for unsubscribe().
    int subscribe(Handler handler)
    {
        handlers_.emplace(next_id_, std::move(handler));
        return next_id_++;
    }
    void unsubscribe(int id) { handlers_.erase(id); }

    // Expires when the value is destroyed: bindings hold it to know whether
    // they may still unsubscribe.
    std::weak_ptr<void> lifetime() const { return life_; }

private:
    T value_{};
    std::map<int, Handler> handlers_;
    int next_id_ = 1;
    bool notifying_ = false;
    std::shared_ptr<void> life_ = std::make_shared<int>(0);
};

using WatchedText = Watched<QString>;
