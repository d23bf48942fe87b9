// `nurlo --dap` on the process's own streams: a thread reads standard
// input and frames it into a queue; the machine's thread, which runs the
// session, takes the queue's messages and alone writes standard output.
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <thread>

#include "dap/dap.h"

namespace nurlo::core {

namespace {

// Messages queued ahead of the session: past this, reading waits.
constexpr size_t queue_limit = 4096;

class stdio_channel : public dap_channel {
public:
    void start(dap_session* session) {
        session_ = session;
        std::thread([this] { read_input(); }).detach();
    }
    bool next(frame_reader::item* out, bool wait) override {
        std::unique_lock<std::mutex> held(lock_);
        if (wait) arrived_.wait(held, [this] { return !queue_.empty() || ended_; });
        if (queue_.empty()) return false;
        *out = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return true;
    }
    bool input_ended() override {
        std::lock_guard<std::mutex> held(lock_);
        return ended_ && queue_.empty();
    }
    void send(const json& message) override {
        if (broken_) return;
        std::string frame = frame_message(message);
        for (size_t at = 0; at < frame.size();) {
            ssize_t wrote = write(STDOUT_FILENO, frame.data() + at, frame.size() - at);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                // The editor is gone: what follows reaches no one.
                broken_ = true;
                return;
            }
            at += static_cast<size_t>(wrote);
        }
    }

private:
    void read_input() {
        frame_reader reader;
        char block[65536];
        for (;;) {
            ssize_t got = read(STDIN_FILENO, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            reader.feed(block, static_cast<size_t>(got));
            frame_reader::item item;
            bool any = false;
            while (reader.next(&item)) {
                std::unique_lock<std::mutex> held(lock_);
                room_.wait(held, [this] { return queue_.size() < queue_limit; });
                queue_.push_back(std::move(item));
                any = true;
            }
            if (any) {
                arrived_.notify_one();
                session_->wake();
            }
        }
        std::lock_guard<std::mutex> held(lock_);
        ended_ = true;
        arrived_.notify_one();
        session_->wake();
    }

    dap_session* session_ = nullptr;
    std::mutex lock_;
    std::condition_variable arrived_, room_;
    std::deque<frame_reader::item> queue_;
    bool ended_ = false;
    bool broken_ = false;
};

}  // namespace

int run_dap(int, char**) {
    // A closed standard output is a write that fails, not a signal that kills.
    std::signal(SIGPIPE, SIG_IGN);
    // Both live until the process ends: the reader thread may still wait
    // in read() when the session is over.
    auto* channel = new stdio_channel;
    auto* session = new dap_session(*channel);
    channel->start(session);
    int status = session->run();
    std::fflush(nullptr);
    return status;
}

}  // namespace nurlo::core
