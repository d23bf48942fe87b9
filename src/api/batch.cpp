// A batch: N machines and a pool of worker threads made once. A call hands
// the pool one job (a procedure of the machine's index); the workers and
// the calling thread claim indices from one counter until none is left,
// and the call returns once every machine is done: a worker the system
// has not run yet, under load, finds nothing left and holds nobody up.
// Between calls the workers spin a short while before they sleep, so that
// a caller stepping in a loop never waits for a thread to wake.
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "api/api.h"

namespace nurlo::detail {

namespace {

// How long an idle worker polls for the next job before it sleeps.
constexpr auto spin_time = std::chrono::microseconds(200);

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

struct batch_data {
    std::vector<machine> machines;
    std::vector<std::thread> workers;
    // The job: run(i) for each index below count, done counting those
    // run. generation is odd while a job is open to the workers, even
    // while the caller sets the next one up; active counts the workers
    // inside claim, which the caller waits out before it changes the job.
    void (*run)(void* context, std::size_t i) = nullptr;
    void* context = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<uint64_t> generation{1};  // at first an open job of no machines
    std::atomic<unsigned> active{0};
    std::atomic<unsigned> sleepers{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> busy{false};
    std::exception_ptr failure;  // the first job's escape (not enough memory), rethrown by the caller
    std::atomic<bool> failed{false};

    void claim() {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                run(context, i);
            } catch (...) {
                if (!failed.exchange(true)) failure = std::current_exception();
            }
            done.fetch_add(1, std::memory_order_release);
        }
    }

    void work() {
        uint64_t seen = 0;
        for (;;) {
            auto until = std::chrono::steady_clock::now() + spin_time;
            uint64_t g;
            for (int polls = 0; (g = generation.load(std::memory_order_acquire)) == seen || !(g & 1); polls++) {
                if ((polls & 63) == 63 && std::chrono::steady_clock::now() > until) {
                    sleepers.fetch_add(1);
                    generation.wait(g);
                    sleepers.fetch_sub(1);
                }
                pause();
            }
            if (stopping.load(std::memory_order_acquire)) return;
            // seq_cst, both: a caller that then closes the job sees this
            // worker active, or this worker sees the job closed.
            active.fetch_add(1);
            if (generation.load() == g) claim();
            active.fetch_sub(1, std::memory_order_release);
            seen = g;
        }
    }

    // Runs the job over every machine and returns when all are done.
    template <typename Job>
    void each(Job&& job) {
        using job_type = std::remove_reference_t<Job>;
        if (!workers.empty()) {
            generation.fetch_add(1);  // closed: no worker starts on the old job now
            while (active.load() != 0) pause();
        }
        run = [](void* c, std::size_t i) { (*static_cast<job_type*>(c))(i); };
        context = &job;
        count = machines.size();
        next.store(0, std::memory_order_relaxed);
        done.store(0, std::memory_order_relaxed);
        failed.store(false, std::memory_order_relaxed);
        failure = nullptr;
        if (!workers.empty()) {
            generation.fetch_add(1);  // open; seq_cst: a worker that then counts itself asleep sees it
            if (sleepers.load() > 0) generation.notify_all();
        }
        claim();
        // The machines others took; a thread the system runs late may hold
        // one, so the caller lets it have the processor.
        for (int polls = 1; done.load(std::memory_order_acquire) < count; polls++) {
            if (polls % 256 == 0) {
                std::this_thread::yield();
            } else {
                pause();
            }
        }
        if (failed.load()) std::rethrow_exception(failure);
    }

    ~batch_data() {
        stopping.store(true);
        generation.fetch_add(2);  // a new open generation, which every worker wakes to
        generation.notify_all();
        for (std::thread& t : workers) t.join();
    }
};

namespace {

std::unique_ptr<batch_data> make_batch(std::vector<machine> machines, unsigned threads) {
    auto d = std::make_unique<batch_data>();
    d->machines = std::move(machines);
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    if (threads > d->machines.size()) threads = static_cast<unsigned>(std::max<std::size_t>(1, d->machines.size()));
    for (unsigned t = 1; t < threads; t++) d->workers.emplace_back([p = d.get()] { p->work(); });
    return d;
}

// Holds the batch for one call; a second thread is refused.
class batch_guard {
  public:
    explicit batch_guard(batch_data* d) : d_(d ? *d : throw error("the batch was moved from")) {
        if (d_.busy.exchange(true, std::memory_order_acquire)) throw error("the batch is in use on another thread");
    }
    ~batch_guard() { d_.busy.store(false, std::memory_order_release); }
    batch_guard(const batch_guard&) = delete;
    batch_guard& operator=(const batch_guard&) = delete;

  private:
    batch_data& d_;
};

void check_count(const batch_data& d, std::size_t given, const char* call, const char* what) {
    if (given != d.machines.size()) {
        throw error(std::string(call) + ": " + std::to_string(given) + " " + what + " for " +
                    std::to_string(d.machines.size()) + " machines");
    }
}

// What the machine says after a call, into its result.
void finish(machine& mc, batch_result& r) {
    r.step.state = mc.state();
    if (mc.dead()) return;
    r.score = mc.score();
    r.moves = mc.moves();
    if (mc.started()) r.status = mc.game_state(r.step.text).status;
}

// One machine's call: its result, a fault or a refusal in it.
template <typename Call>
void run_one(machine& mc, batch_result& r, Call call) {
    try {
        r.step = call();
        r.ran = true;
    } catch (const story_fault& fault) {
        r.step = fault.partial();
        r.ran = true;
        r.faulted = true;
        r.message = fault.what();
    } catch (const error& e) {
        r.message = e.what();
    }
    finish(mc, r);
}

// The machines a call refused, each with its message; the first is thrown
// once the call is over, naming the machine, as bad_snapshot where it was one.
struct refusals {
    std::vector<std::string> messages;
    std::vector<char> bad;  // the refusal was a bad_snapshot
    explicit refusals(std::size_t n) : messages(n), bad(n) {}
    template <typename Call>
    void guard(std::size_t i, Call call) {
        try {
            call();
        } catch (const bad_snapshot& e) {
            messages[i] = e.what();
            bad[i] = 1;
        } catch (const error& e) {
            messages[i] = e.what();
        }
    }
    void throw_first() const {
        for (std::size_t i = 0; i < messages.size(); i++) {
            if (messages[i].empty()) continue;
            std::string message = "machine " + std::to_string(i) + ": " + messages[i];
            if (bad[i]) throw bad_snapshot(message);
            throw error(message);
        }
    }
};

bool is_key_code(int code) {
    return code == 8 || code == 13 || code == 27 || (code >= 32 && code <= 126) || (code >= 129 && code <= 255);
}

}  // namespace

}  // namespace nurlo::detail

namespace nurlo {

using detail::batch_guard;

batch::batch(const story& s, std::size_t n, const options& o, unsigned threads) {
    std::vector<machine> machines;
    machines.reserve(n);
    for (std::size_t i = 0; i < n; i++) machines.emplace_back(s, o);
    data_ = detail::make_batch(std::move(machines), threads);
}

batch::batch(std::vector<machine> machines, unsigned threads) : data_(detail::make_batch(std::move(machines), threads)) {}
batch::~batch() = default;
batch::batch(batch&&) noexcept = default;
batch& batch::operator=(batch&&) noexcept = default;

std::size_t batch::size() const { return data_ ? data_->machines.size() : 0; }
unsigned batch::threads() const { return data_ ? static_cast<unsigned>(data_->workers.size() + 1) : 0; }

machine& batch::at(std::size_t i) {
    if (!data_) throw error("the batch was moved from");
    if (i >= data_->machines.size()) {
        throw error("batch: no machine " + std::to_string(i) + " of " + std::to_string(data_->machines.size()));
    }
    return data_->machines[i];
}

std::vector<batch_result> batch::start() {
    batch_guard held(data_.get());
    std::vector<batch_result> results(data_->machines.size());
    data_->each([&](std::size_t i) {
        machine& mc = data_->machines[i];
        if (mc.started()) {
            results[i].message = "start: the machine has already started";
            detail::finish(mc, results[i]);
            return;
        }
        detail::run_one(mc, results[i], [&] { return mc.start(); });
    });
    return results;
}

std::vector<batch_result> batch::step(const std::vector<std::string>& lines) {
    batch_guard held(data_.get());
    detail::check_count(*data_, lines.size(), "step", "lines");
    std::vector<batch_result> results(lines.size());
    data_->each([&](std::size_t i) {
        machine& mc = data_->machines[i];
        detail::run_one(mc, results[i], [&] { return mc.step(lines[i]); });
    });
    return results;
}

std::vector<batch_result> batch::act(const std::vector<std::string>& actions, const std::vector<bool>& only) {
    batch_guard held(data_.get());
    detail::check_count(*data_, actions.size(), "act", "actions");
    if (!only.empty()) detail::check_count(*data_, only.size(), "act", "flags");
    std::vector<batch_result> results(actions.size());
    data_->each([&](std::size_t i) {
        machine& mc = data_->machines[i];
        batch_result& r = results[i];
        if (!only.empty() && !only[i]) {
            r.message = "act: skipped";
            detail::finish(mc, r);
            return;
        }
        const std::string& a = actions[i];
        if (!mc.dead() && mc.started() && mc.state() == waiting::key) {
            int code = a.empty() ? 13 : static_cast<uint8_t>(a[0]);
            if (code == 10) code = 13;
            if (!detail::is_key_code(code)) code = 13;  // a byte no key gives: Enter
            detail::run_one(mc, r, [&] { return mc.key(code); });
        } else {
            detail::run_one(mc, r, [&] { return mc.step(a); });
        }
    });
    return results;
}

void batch::restore(const std::vector<std::vector<uint8_t>>& snapshots) {
    batch_guard held(data_.get());
    detail::check_count(*data_, snapshots.size(), "restore", "snapshots");
    detail::refusals refused(snapshots.size());
    data_->each([&](std::size_t i) {
        if (!snapshots[i].empty()) refused.guard(i, [&] { data_->machines[i].restore(snapshots[i]); });
    });
    refused.throw_first();
}

std::vector<std::vector<uint8_t>> batch::snapshots() const {
    batch_guard held(data_.get());
    std::vector<std::vector<uint8_t>> out(data_->machines.size());
    detail::refusals refused(out.size());
    data_->each([&](std::size_t i) { refused.guard(i, [&] { out[i] = data_->machines[i].snapshot(); }); });
    refused.throw_first();
    return out;
}

void batch::reseed(const std::vector<unsigned>& seeds, const std::vector<bool>& only) {
    batch_guard held(data_.get());
    detail::check_count(*data_, seeds.size(), "reseed", "seeds");
    if (!only.empty()) detail::check_count(*data_, only.size(), "reseed", "flags");
    for (unsigned seed : seeds) {
        if (seed > 65535) throw error("reseed: seed " + std::to_string(seed) + " is above 65535");
    }
    for (std::size_t i = 0; i < seeds.size(); i++) {
        if (only.empty() || only[i]) data_->machines[i].reseed(seeds[i]);
    }
}

std::vector<std::vector<action_result>> batch::try_actions(const std::vector<std::vector<uint8_t>>& snapshots,
                                                           const std::vector<std::vector<std::string>>& lines,
                                                           bool keep_snapshots) {
    batch_guard held(data_.get());
    detail::check_count(*data_, snapshots.size(), "try_actions", "snapshots");
    detail::check_count(*data_, lines.size(), "try_actions", "lists of lines");
    std::vector<std::vector<action_result>> out(lines.size());
    detail::refusals refused(out.size());
    data_->each([&](std::size_t i) {
        refused.guard(i, [&] { out[i] = data_->machines[i].try_actions(snapshots[i], lines[i], keep_snapshots); });
    });
    refused.throw_first();
    return out;
}

}  // namespace nurlo
