// `nurlo --dap` on the process's own streams: a thread reads standard
// input and frames it into a queue; the machine's thread, which runs the
// session, takes the queue's messages and alone writes standard output.
#include <poll.h>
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
    // Reads on a thread of its own until the input ends or stop() is called.
    bool start(dap_session* session) {
        session_ = session;
        if (pipe(stop_pipe_) != 0) return false;
        reader_ = std::thread([this] { read_input(); });
        return true;
    }
    void stop() {
        if (!reader_.joinable()) return;
        {
            std::lock_guard<std::mutex> held(lock_);
            stopping_ = true;
            room_.notify_one();
        }
        char byte = 0;
        while (write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
        }
        reader_.join();
        close(stop_pipe_[0]);
        close(stop_pipe_[1]);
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
            pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            if (poll(ready, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (ready[1].revents) break;
            ssize_t got = read(STDIN_FILENO, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            reader.feed(block, static_cast<size_t>(got));
            frame_reader::item item;
            bool any = false;
            while (reader.next(&item)) {
                std::unique_lock<std::mutex> held(lock_);
                room_.wait(held, [this] { return queue_.size() < queue_limit || stopping_; });
                if (stopping_) return;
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
    std::thread reader_;
    int stop_pipe_[2] = {-1, -1};
    std::mutex lock_;
    std::condition_variable arrived_, room_;
    std::deque<frame_reader::item> queue_;
    bool ended_ = false;
    bool stopping_ = false;  // the session is over: reading ends
    bool broken_ = false;
};

}  // namespace

int run_dap(int, char**) {
    // A closed standard output is a write that fails, not a signal that kills.
    std::signal(SIGPIPE, SIG_IGN);
    stdio_channel channel;
    int status = 1;
    {
        dap_session session(channel);
        if (!channel.start(&session)) {
            std::fputs("nurlo --dap: no pipe for the reader of standard input\n", stderr);
            return 1;
        }
        status = session.run();
        channel.stop();
    }
    std::fflush(nullptr);
    return status;
}

}  // namespace nurlo::core
