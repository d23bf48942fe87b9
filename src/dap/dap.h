// The editor's debugging adapter: `nurlo --dap` speaks the Debug Adapter
// Protocol on standard input and output, over the debugger's own records
// (debug/debugging.h) and a machine the adapter drives as the library
// does, stopping at every wait for input.
//
// The machine runs on one thread, the one that calls dap_session::run.
// Messages may arrive while the story runs: whoever reads them queues them
// and calls wake(), which asks the machine to look at the queue at its
// next instruction boundary: a signal to the machine's thread sets the
// flag Ctrl-C sets. Nothing else touches the machine from another thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace nurlo::core {

struct machine_state;
using json = nlohmann::json;

// A request the adapter cannot take as given (a wrong or missing
// argument): answered with an error response that carries the message.
struct dap_error {
    std::string message;
};
// The longest line the story takes as one input.
constexpr size_t longest_input = 1022;

// A request's arguments (an empty object when it has none).
const json& arguments_of(const json& request);
// An argument of the type asked for, or the fallback when it is absent or
// null; of another type, json's type_error (an error response too). A
// number asked for as a whole number must be one: 1.5 is not frame 1.
template <typename T>
T argument_or(const json& arguments, const char* key, T fallback) {
    auto it = arguments.find(key);
    if (it == arguments.end() || it->is_null()) return fallback;
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if (!it->is_number_integer()) throw json::type_error::create(302, std::string(key) + " must be a whole number", &*it);
    }
    return it->get<T>();
}
// The requests on the story's one thread name it: threadId 1.
void check_thread(const json& arguments);

// --- framing.cpp: Content-Length framing ----------------------------------
// Bounds of one message: a header line, the header lines of a message, a
// body (a larger one is skipped, its bytes read and dropped).
constexpr size_t header_line_limit = 1024;
constexpr int header_count_limit = 16;
constexpr size_t body_limit = 4u << 20;

// Bytes in, messages out: each complete body, or a fault of the framing
// (a line that is no header, a bad or missing length, a body too large),
// in the order they came. Any bytes at all may be fed.
class frame_reader {
public:
    struct item {
        bool fault;        // true: text says what was wrong and was dropped
        std::string text;  // the body, or the fault
    };
    void feed(const char* bytes, size_t size);
    // The next item; false when there is none yet.
    bool next(item* out);

private:
    void parse();
    void header_line(std::string line);
    std::string buffer_;
    size_t at_ = 0;             // where parsing stands in buffer_
    bool in_body_ = false;
    size_t body_left_ = 0;      // of the body being read or dropped
    bool dropping_ = false;     // the body is too large: dropped as it comes
    bool skipping_line_ = false;  // a header line too long: dropped to its end
    bool have_length_ = false;
    bool bad_length_ = false;
    size_t length_ = 0;
    int headers_ = 0;
    std::deque<item> items_;
};
// One message with its header, as it goes out.
std::string frame_message(const json& message);
// A body read as a request: the message, or false with the reason and
// what is known of it (its seq and command, for the error response).
bool read_request(const std::string& body, json* request, std::string* reason, int64_t* seq, std::string* command);
// A message as JSON text, any bytes that are not UTF-8 replaced.
std::string json_text(const json& message);

// --- session.cpp: the session ---------------------------------------------
// Where messages come from and go to.
class dap_channel {
public:
    virtual ~dap_channel() = default;
    // The next message for the session, or a framing fault (item.fault);
    // with wait, blocks until one comes. False at the end of the input (or,
    // without wait, when none is queued).
    virtual bool next(frame_reader::item* out, bool wait) = 0;
    // True once the input has ended and every message of it was taken.
    virtual bool input_ended() = 0;
    virtual void send(const json& message) = 0;
};

class dap_session {
public:
    explicit dap_session(dap_channel& channel);
    ~dap_session();
    dap_session(const dap_session&) = delete;
    dap_session& operator=(const dap_session&) = delete;
    // Serves the session until disconnect or the end of the input; gives
    // the process's exit status (0, or 1 when the protocol could not start).
    int run();
    // A run of the story longer than this many instructions at a time
    // ends it (the fuzz harness's bound; by default none).
    void set_run_budget(uint64_t budget) { run_budget_ = budget; }
    // From any thread: a message is queued. While the story runs, the
    // machine looks at the queue at its next instruction boundary.
    void wake();

    // The machine's hooks and the debugger's front end, by the session the
    // debugger's record points at.
    void stopped_in_debugger();
    bool interrupted();
    void faulted();
    void divided_by_zero();

    // The references handed out at a stop (variables, objects, arrays),
    // valid until the story goes on.
    struct reference {
        uint8_t kind;
        int32_t a;
        int32_t b;
    };

private:
    struct breakpoint;
    enum class mode : uint8_t { unlaunched, configuring, stopped, running, waiting, ended };
    enum class resume : uint8_t { none, go, step_into, step_over, step_out, input };

    // Messages (session.cpp).
    void handle(const frame_reader::item& item);
    void dispatch(const json& request);
    void respond(const json& request, const json& body = json::object());
    void fail(const json& request, const std::string& message);
    void fail_seq(int64_t seq, const std::string& command, const std::string& message);
    void event(const std::string& name, const json& body = json::object());
    void console(const std::string& text);
    void flush_text();
    void take_text(const char* bytes, size_t size, bool error);
    // Serves requests until one lets the story go on or ends it.
    void serve(mode while_in);
    void serve_stop(const std::string& reason, const std::string& description, const std::vector<int>& hit_ids);
    void go_on();
    void drain_queue();

    // Requests (session.cpp).
    void on_initialize(const json& r);
    void on_launch(const json& r);
    void on_set_breakpoints(const json& r);
    void on_set_function_breakpoints(const json& r);
    void on_set_data_breakpoints(const json& r);
    void on_breakpoint_locations(const json& r);
    void on_resume(const json& r, resume how);
    void on_pause(const json& r);
    void on_disconnect(const json& r, bool terminate_only);
    void on_restart(const json& r);
    // Requests (stopped_story.cpp).
    void on_data_breakpoint_info(const json& r);
    void on_evaluate(const json& r);
    void on_stack_trace(const json& r);
    void on_scopes(const json& r);
    void on_variables(const json& r);
    void on_set_variable(const json& r);
    void on_source(const json& r);
    void on_exception_info(const json& r);
    void on_set_exception_breakpoints(const json& r);

    // The story (session.cpp).
    bool launch_story(std::string* message);
    void close_story();
    void run_story();
    // Breakpoints (session.cpp).
    breakpoint* new_breakpoint(uint8_t kind, const json& given);
    void set_in_story(breakpoint& b);
    void unset(uint8_t kind, const std::string& source);
    void install_breakpoints();
    json breakpoint_json(const breakpoint& b);
    bool breakpoint_stops(breakpoint& b);
    std::string log_text(const std::string& message);

    // Places and values (stopped_story.cpp).
    void read_source_paths();
    int source_index(const json& source);
    json source_of_file(int file);
    int frame_of(const json& arguments);
    int32_t reference_to(uint8_t kind, int32_t a, int32_t b = 0);
    json value_entry(const std::string& name, uint16_t value, const std::string& hint_name, const std::string& evaluate_name);
    // An expression's value as the editor shows it ({"result", ...,
    // "variablesReference"}), or null with a message.
    json evaluate_text(const std::string& text, int frame, std::string* message);

    dap_channel& channel_;
    machine_state* m_ = nullptr;
    std::mutex wake_lock_;
    machine_state* awake_ = nullptr;  // while the story runs, under wake_lock_
    pthread_t machine_thread_{};       // the thread it runs on, under wake_lock_
    mode mode_ = mode::unlaunched;
    resume resume_ = resume::none;
    bool inside_run_ = false;   // the machine's loop is below us
    bool stop_story_ = false;   // disconnect, terminate or restart: the run ends
    bool done_ = false;         // disconnect: the session ends
    bool restarting_ = false;   // the run ends for a new one
    bool pause_asked_ = false;
    bool at_fault_ = false;
    bool at_division_ = false;       // stopped where the story divided by zero
    bool stop_at_division_ = true;   // the exception filter division_by_zero
    bool entry_stop_ = false;
    bool told_of_input_ = false;
    bool flushing_ = false;
    std::atomic<bool> text_waiting_{false};  // the ticker wakes the run to send it
    std::mutex ticker_lock_;
    std::condition_variable ticker_ends_;
    bool ticking_done_ = false;
    int exit_status_ = 0;
    uint64_t run_budget_ = UINT64_MAX;
    int64_t seq_ = 1;
    json launch_arguments_;
    std::vector<std::string> words_;  // the command line the machine's settings point into
    std::string given_;               // the line the story reads next
    size_t given_at_ = 0;
    std::string input_line_;          // the line typed for the story
    // The story's text and nurlo's messages (true), as they wait to go out.
    std::vector<std::pair<bool, std::string>> text_;
    size_t text_size_ = 0;
    std::vector<breakpoint*> breakpoints_;
    int next_breakpoint_id_ = 1;
    std::vector<reference> references_;
    std::unordered_map<uint64_t, int32_t> reference_keys_;
    std::vector<std::string> source_paths_;  // each source's absolute path, "" when not found

    friend struct session_streams;
};

// --- stdio.cpp: the program's session -------------------------------------
// `nurlo --dap`: the session on standard input and output, a thread
// reading and framing the input; gives the exit status.
int run_dap(int argc, char** argv);

}  // namespace nurlo::core
