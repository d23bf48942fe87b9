// The adapter's session: the requests that launch and drive the story,
// its breakpoints, and the run itself. The story runs as a library
// machine does (src/api): every wait for input ends the run, and the
// session serves requests until a line typed in the editor's console is
// given and the run goes on. A stop in the debugger (a breakpoint, a
// step's end, a watch, a pause, a fault) comes to the session through the
// debugger's front end, inside the run, and the session serves requests
// there until the editor lets the story go on.
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "dap/dap.h"
#include "debug/debugging.h"
#include "interpreter/interpreter.h"
#include "startup/startup.h"
#include "vm/vm.h"

namespace nurlo::core {

// Runs the story and answers the editor from one and the same thread. run serves requests until
// the launch is configured, then run_story drives the machine and calls serve whenever the story
// wants input; handlers steer these loops by setting resume_, stop_story_, done_ and restarting_.
// A stop inside the story comes in through the hook functions below, and serve_stop then nests
// another serve within the run. Breakpoints belong to the session and not to the machine, so they
// outlast a restart and launch_story sets them again.
struct dap_session::breakpoint {
    enum kind_of : uint8_t { source_line, function, data };
    uint8_t kind;
    int id;
    std::string source;  // a line breakpoint's source path, as the editor gave it
    int requested_line = 0;
    int line = 0;        // where it stops
    int file = -1;       // a function breakpoint's source
    std::string name;    // a function's name, a data breakpoint's expression
    std::string condition;
    std::string hit_condition;
    std::string log_message;
    int point = -1;  // the debugger's number; -1: not set in the story
    std::string message;  // why it is not
    // Counted in breakpoint_stops before the hit condition is looked at, so hits that do not stop
    // the story count too.
    uint32_t hits = 0;
};

namespace {

// Text that comes while the story runs goes out in pieces of about this size.
constexpr size_t text_piece = 8192;

// stat follows symbolic links, so a link to a regular file counts; a folder does not.
bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The debugging file beside the story: STORY.dbg, the story's name with
// .dbg for its extension, or gameinfo.dbg (Inform's own name for it).
std::string debug_file_beside(const std::string& program) {
    size_t slash = program.rfind('/');
    std::string folder = slash == std::string::npos ? "" : program.substr(0, slash + 1);
    std::string base = program.substr(folder.size());
    size_t dot = base.rfind('.');
    // The order decides when several exist. For games/cave.z5 it tries games/cave.z5.dbg,
    // games/cave.dbg and games/gameinfo.dbg, and the first regular file wins.
    for (const std::string& candidate : {program + ".dbg", folder + base.substr(0, dot) + ".dbg", folder + "gameinfo.dbg"}) {
        if (dot != std::string::npos || candidate != program + ".dbg") {
            if (file_exists(candidate)) return candidate;
        }
    }
    // An empty answer makes launch_story leave out the -k option.
    return "";
}

// "N", "== N", ">= N", "> N", "% N": whether the N-th hit (from 1) stops.
bool read_hit_condition(const std::string& text, char* kind, uint32_t* count) {
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos) return false;
    *kind = '=';
    if (text.compare(at, 2, "==") == 0) at += 2;
    else if (text.compare(at, 2, ">=") == 0) *kind = 'g', at += 2;
    else if (text[at] == '>') *kind = '>', at += 1;
    else if (text[at] == '%') *kind = '%', at += 1;
    // Blanks may stand between the sign and the number, so ">= 3" and ">=3" read alike. A sign
    // with no number after it is refused.
    at = text.find_first_not_of(" \t", at);
    if (at == std::string::npos) return false;
    size_t end = text.find_last_not_of(" \t");
    uint64_t value = 0;
    for (size_t i = at; i <= end; i++) {
        // The bound is tested before the next digit is added: the largest value let through is
        // 268435455, which grows to at most 2684354559 and still fits in 32 bits.
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || value > 0xFFFFFFF) return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    *count = static_cast<uint32_t>(value);
    // "% 0" is refused here because breakpoint_stops divides the hit count by this number.
    return !(*kind == '%' && value == 0);
}

// The context is the session that launch_story stored in the debugger's state. It has to be set
// before a hook can fire.
dap_session& session_of(machine_state& m) { return *static_cast<dap_session*>(debugger_of(m).front_end_context); }

void front_end(machine_state& m) { session_of(m).stopped_in_debugger(); }
bool on_interrupt(machine_state& m) { return session_of(m).interrupted(); }
void on_fault(machine_state& m) { session_of(m).faulted(); }
void on_division(machine_state& m) { session_of(m).divided_by_zero(); }

}  // namespace

// Throws instead of answering; handle turns the dap_error into a failed response, so callers need
// no check of their own.
void check_thread(const json& arguments) {
    auto it = arguments.find("threadId");
    if (it == arguments.end() || !it->is_number_integer() || it->get<int64_t>() != 1) {
        throw dap_error{"the story's one thread is threadId 1"};
    }
}

// Gives a reference into the request, or to one shared empty object when there are no arguments.
// The caller must keep the request alive while it uses the result.
const json& arguments_of(const json& request) {
    static const json empty = json::object();
    auto it = request.find("arguments");
    return it != request.end() && it->is_object() ? *it : empty;
}

// The machine's streams: the story's text and nurlo's messages into the
// session, the typed line out of it.
struct session_streams {
    static ssize_t write_text(void* session, const char* bytes, size_t size) {
        static_cast<dap_session*>(session)->take_text(bytes, size, false);
        // The full size is reported even when take_text had no memory to keep the bytes, since a
        // short count would put the C stream into its error state.
        return static_cast<ssize_t>(size);
    }
    static ssize_t write_errors(void* session, const char* bytes, size_t size) {
        static_cast<dap_session*>(session)->take_text(bytes, size, true);
        return static_cast<ssize_t>(size);
    }
    static ssize_t read_given(void* session, char* bytes, size_t size) {
        auto& s = *static_cast<dap_session*>(session);
        size_t left = s.given_.size() - s.given_at_;
        // Gives at most what is left of the typed line. When nothing is left the count is 0, which
        // the C library takes as the end of the file; run_story clears that state before the next
        // line.
        size_t count = left < size ? left : size;
        std::memcpy(bytes, s.given_.data() + s.given_at_, count);
        s.given_at_ += count;
        return static_cast<ssize_t>(count);
    }
};

namespace {

// The reader and the ticker stop a running story as Ctrl-C does, by a
// signal to the machine's thread, whose handler notes it in the machine
// that thread runs: only that thread ever writes the machine's record.
constexpr int wake_signal = SIGUSR1;
// Per thread, so the handler sees the machine of the thread that took the signal; volatile,
// because the handler reads it between any two instructions of that thread.
thread_local machine_state* volatile running_here = nullptr;

void note_wake(int) {
    // A signal sent just before the run ended may arrive after it. The pointer is null by then and
    // the handler does nothing.
    if (machine_state* m = running_here) m->stop_signal = SIGINT;
}

}  // namespace

dap_session::dap_session(dap_channel& channel) : channel_(channel) {
    // The handler belongs to the process, so a static local installs it once, however many
    // sessions are made.
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = note_wake;
        action.sa_flags = SA_RESTART;  // the story's reads and writes go on
        sigemptyset(&action.sa_mask);
        return sigaction(wake_signal, &action, nullptr) == 0;
    }();
    (void)installed;
}

dap_session::~dap_session() {
    // Must come before the breakpoints are deleted, because close_story still writes to each of
    // them.
    close_story();
    for (breakpoint* b : breakpoints_) delete b;
}

void dap_session::wake() {
    // run_story and close_story change awake_ under the same lock, so the thread is signalled only
    // while it is marked as running a story.
    std::lock_guard<std::mutex> held(wake_lock_);
    if (awake_) pthread_kill(machine_thread_, wake_signal);
}

// --- Messages -------------------------------------------------------------

void dap_session::take_text(const char* bytes, size_t size, bool error) {
    // Inside the C library's stream calls: nothing may throw out of here.
    try {
        // Text of one kind joins the last piece, and a change between output and errors begins a
        // new one. The pieces so keep the order in which the text was written.
        if (text_.empty() || text_.back().first != error) text_.emplace_back(error, std::string());
        text_.back().second.append(bytes, size);
        text_size_ += size;
    } catch (const std::bad_alloc&) {
        return;
    }
    // The ticker in run looks at this every 50 milliseconds and wakes the story's thread, which
    // then sends the text from interrupted.
    text_waiting_ = true;
    if (text_size_ >= text_piece && !flushing_) flush_text();
}

void dap_session::flush_text() {
    // The fflush calls below push buffered text back into take_text. The flag keeps that from
    // starting a second flush inside this one, and the text still joins what is sent now.
    flushing_ = true;
    if (m_) {
        std::fflush(m_->out);
        std::fflush(m_->err);
    }
    flushing_ = false;
    text_waiting_ = false;
    std::vector<std::pair<bool, std::string>> pieces;
    // The pieces are taken out before any is sent, so text_ is empty again and new text starts a
    // new batch.
    pieces.swap(text_);
    text_size_ = 0;
    for (auto& [error, text] : pieces) {
        // The console ends a line with 13 and 10; an editor's console wants 10.
        size_t kept = 0;
        // Shortens the text in place; kept never passes i. "ab\r\ncd" becomes "ab\ncd", while a 13
        // that no 10 follows stays.
        for (size_t i = 0; i < text.size(); i++) {
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[kept++] = text[i];
        }
        text.resize(kept);
        channel_.send({{"seq", seq_++}, {"type", "event"}, {"event", "output"},
                       {"body", {{"category", error ? "stderr" : "stdout"}, {"output", std::move(text)}}}});
    }
}

void dap_session::event(const std::string& name, const json& body) {
    // The story's text goes first, so the editor shows what was printed before a stop or an exit
    // ahead of the event that tells of it.
    flush_text();
    channel_.send({{"seq", seq_++}, {"type", "event"}, {"event", name}, {"body", body}});
}

void dap_session::console(const std::string& text) { event("output", {{"category", "console"}, {"output", text}}); }

void dap_session::respond(const json& request, const json& body) {
    flush_text();
    // read_request has already made sure of seq and command for a request that came through
    // handle; the defaults serve a json without them.
    channel_.send({{"seq", seq_++}, {"type", "response"}, {"request_seq", request.value("seq", int64_t{0})}, {"success", true},
                   {"command", request.value("command", "")}, {"body", body}});
}

// Reads seq and command with type checks of its own, so it cannot throw over a wrong type while an
// error is being answered.
void dap_session::fail(const json& request, const std::string& message) {
    int64_t seq = 0;
    std::string command;
    if (request.is_object()) {
        auto s = request.find("seq");
        if (s != request.end() && s->is_number_integer()) seq = s->get<int64_t>();
        auto c = request.find("command");
        if (c != request.end() && c->is_string()) command = c->get<std::string>();
    }
    fail_seq(seq, command, message);
}

// Also used by handle directly, when a message was refused and there is no request to pass to
// fail, just the seq and command that could be read.
void dap_session::fail_seq(int64_t seq, const std::string& command, const std::string& message) {
    flush_text();
    channel_.send({{"seq", seq_++}, {"type", "response"}, {"request_seq", seq}, {"success", false}, {"command", command},
                   {"message", message}, {"body", {{"error", {{"id", 1}, {"format", message}, {"showUser", false}}}}}});
}

void dap_session::handle(const frame_reader::item& item) {
    // Bytes that made no message carry no seq to answer to, so the fault goes to nurlo's own error
    // stream and not to the editor.
    if (item.fault) {
        std::fprintf(stderr, "nurlo --dap: %s\n", item.text.c_str());
        return;
    }
    json request;
    std::string reason, command;
    int64_t seq;
    if (!read_request(item.text, &request, &reason, &seq, &command)) {
        std::fprintf(stderr, "nurlo --dap: %s\n", reason.c_str());
        fail_seq(seq, command, reason);
        return;
    }
    try {
        dispatch(request);
    } catch (const dap_error& bad) {
        fail(request, bad.message);
    } catch (const json::exception& e) {
        // json::exception is a std::exception too, so this clause has to stand before the general
        // one to give its own wording.
        fail(request, std::string("wrong arguments: ") + e.what());
    } catch (const std::bad_alloc&) {
        fail(request, "not enough memory for the request");
    } catch (const std::exception& e) {
        // A run's end (run_ended) is no std::exception: it passes on.
        fail(request, e.what());
    }
}

// The order of the tests matters: first what works without a story, then unknown names, then what
// needs a launched story, and last what needs one that stands still. A new request has to be added
// in the right group, and to the list of known names if it needs a story.
void dap_session::dispatch(const json& r) {
    const std::string command = r["command"].get<std::string>();
    // Requests that need no story.
    if (command == "initialize") return on_initialize(r);
    if (command == "launch") return on_launch(r);
    if (command == "attach") return fail(r, "nurlo --dap launches its story; it attaches to none");
    if (command == "disconnect") return on_disconnect(r, false);
    if (command == "terminate") return on_disconnect(r, true);
    if (command == "setBreakpoints") return on_set_breakpoints(r);
    if (command == "setFunctionBreakpoints") return on_set_function_breakpoints(r);
    if (command == "setExceptionBreakpoints") return on_set_exception_breakpoints(r);
    if (command == "threads") return respond(r, {{"threads", json::array({{{"id", 1}, {"name", "story"}}})}});
    if (command == "configurationDone") {
        if (!m_) return fail(r, "no story is launched");
        respond(r);
        // Ends the serve loop that run began with. A configurationDone that comes later is
        // answered but resumes nothing.
        if (mode_ == mode::configuring) resume_ = resume::go;
        return;
    }
    static const char* const known[] = {"dataBreakpointInfo", "setDataBreakpoints", "breakpointLocations", "continue", "next",
                                        "stepIn", "stepOut", "pause", "restart", "evaluate", "stackTrace", "scopes", "variables",
                                        "setVariable", "source", "exceptionInfo"};
    bool is_known = false;
    for (const char* k : known) is_known = is_known || command == k;
    // Refused before the check for a story, so that an unknown request is called unknown whether
    // or not a story is launched.
    if (!is_known) return fail(r, "nurlo --dap does not know the request \"" + command + "\"");
    if (!m_) return fail(r, "no story is launched");
    if (command == "dataBreakpointInfo") return on_data_breakpoint_info(r);
    if (command == "setDataBreakpoints") return on_set_data_breakpoints(r);
    if (command == "breakpointLocations") return on_breakpoint_locations(r);
    if (command == "continue" || command == "next" || command == "stepIn" || command == "stepOut" || command == "pause" ||
        command == "stackTrace") {
        // Throws for a wrong thread before the handler has answered or changed anything.
        check_thread(arguments_of(r));
    }
    if (command == "continue") return on_resume(r, resume::go);
    if (command == "next") return on_resume(r, resume::step_over);
    if (command == "stepIn") return on_resume(r, resume::step_into);
    if (command == "stepOut") return on_resume(r, resume::step_out);
    if (command == "pause") return on_pause(r);
    if (command == "restart") return on_restart(r);
    if (command == "evaluate") return on_evaluate(r);
    if (command == "source") return on_source(r);
    // The rest look at the story where it stands.
    if (mode_ == mode::ended) return fail(r, "the story has ended");
    if (mode_ != mode::stopped && mode_ != mode::waiting && mode_ != mode::configuring) return fail(r, "the story is running");
    if (command == "stackTrace") return on_stack_trace(r);
    if (command == "scopes") return on_scopes(r);
    if (command == "variables") return on_variables(r);
    if (command == "setVariable") return on_set_variable(r);
    // exceptionInfo is the one known name left here; a name added to the list without a line of
    // its own above would end up here too.
    on_exception_info(r);
}

// Blocks on the channel and handles requests one by one until a handler sets resume_ or
// stop_story_. It can be nested: a stop within the story runs it inside run_story, and a pause at
// a prompt runs it inside another serve. resume_ is cleared first, since an old value would end
// the loop before a request is read.
void dap_session::serve(mode while_in) {
    resume_ = resume::none;
    mode_ = while_in;
    while (!stop_story_ && resume_ == resume::none) {
        frame_reader::item item;
        // The true asks for a wait; drain_queue passes false and takes only what is already there.
        if (!channel_.next(&item, true)) {
            // The end of the input is a disconnect.
            done_ = stop_story_ = true;
            break;
        }
        handle(item);
    }
}

// Called from inside the running story, so it must not wait. It stops at a request that ends the
// story and leaves the rest in the queue.
void dap_session::drain_queue() {
    frame_reader::item item;
    while (!stop_story_ && channel_.next(&item, false)) handle(item);
    // The end of the input is a disconnect, while the story runs too.
    if (channel_.input_ended()) done_ = stop_story_ = true;
}

// --- Requests: the session ------------------------------------------------

void dap_session::on_initialize(const json& r) {
    // Every flag tells the editor that it may send the matching request or field, so a flag and
    // its handling have to change together. The filter's name is the one
    // on_set_exception_breakpoints compares with.
    respond(r, {
                   {"supportsConfigurationDoneRequest", true},
                   {"supportsFunctionBreakpoints", true},
                   {"supportsConditionalBreakpoints", true},
                   {"supportsHitConditionalBreakpoints", true},
                   {"supportsLogPoints", true},
                   {"supportsDataBreakpoints", true},
                   {"supportsEvaluateForHovers", true},
                   {"supportsSetVariable", true},
                   {"supportsRestartRequest", true},
                   {"supportsTerminateRequest", true},
                   {"supportsBreakpointLocationsRequest", true},
                   {"supportsExceptionInfoRequest", true},
                   {"supportTerminateDebuggee", true},
                   {"exceptionBreakpointFilters",
                    json::array({{{"filter", "division_by_zero"},
                                  {"label", "Division by zero"},
                                  {"description", "Stop where the story divides by zero (it goes on as nurlo lets it)"},
                                  {"default", true}}})},
               });
}

void dap_session::on_launch(const json& r) {
    if (m_ || mode_ != mode::unlaunched) return fail(r, "the story is launched already");
    // Kept in the session because a restart without arguments launches from them again.
    launch_arguments_ = arguments_of(r);
    std::string message;
    if (!launch_story(&message)) {
        launch_arguments_ = json();
        return fail(r, message);
    }
    respond(r);
    // The serve loop that called this goes on: the editor sends its breakpoints after
    // "initialized", and configurationDone ends the loop.
    mode_ = mode::configuring;
    event("initialized");
}

bool dap_session::launch_story(std::string* message) {
    // Every argument is read before the machine is made, so a throw over a bad one leaves nothing
    // to undo. What goes wrong later returns false with a message and closes the half-made story.
    const json& a = launch_arguments_;
    auto program = a.find("program");
    if (program == a.end() || !program->is_string() || program->get<std::string>().empty()) {
        throw dap_error{"launch needs \"program\", the story's file"};
    }
    std::string story = program->get<std::string>();
    std::string debug_file = argument_or<std::string>(a, "debugFile", "");
    if (debug_file.empty()) debug_file = debug_file_beside(story);
    std::string folders;
    auto source_folders = a.find("sourceFolders");
    if (source_folders != a.end() && source_folders->is_array()) {
        // A list is joined with colons for the -I option: ["src", "lib"] gives src:lib. A plain
        // string is taken as it stands.
        for (const json& folder : *source_folders) folders += (folders.empty() ? "" : ":") + folder.get<std::string>();
    } else {
        folders = argument_or<std::string>(a, "sourceFolders", "");
    }
    int64_t seed = argument_or<int64_t>(a, "seed", -1);
    // -1 stands for no seed given and is passed on as it is.
    if (seed < -1 || seed > 65535) throw dap_error{"the seed is a number from 0 to 65535"};
    entry_stop_ = argument_or<bool>(a, "stopOnEntry", false);
    // The words of a command line, which the settings point into.
    words_.assign(1, "nurlo");
    auto extra = a.find("args");
    if (extra != a.end() && !extra->is_null()) {
        for (const json& word : extra->get<std::vector<json>>()) words_.push_back(word.get<std::string>());
    }
    if (!debug_file.empty()) words_.insert(words_.end(), {"-k", debug_file});
    if (!folders.empty()) words_.insert(words_.end(), {"-I", folders});
    words_.push_back(story);
    // The pointers lead into words_, so no word may be added after this loop: the vector could
    // move its strings. words_ is a member because the settings still point there after this
    // method returns.
    std::vector<char*> argv;
    for (std::string& word : words_) argv.push_back(word.data());
    argv.push_back(nullptr);

    machine_state* m = make_machine();
    if (!m) return *message = "not enough memory for the machine", false;
    // Stored before the streams are opened, so that close_story can clean up from any failure
    // below.
    m_ = m;
    cookie_io_functions_t writer{}, errors{}, reader{};
    writer.write = session_streams::write_text;
    errors.write = session_streams::write_errors;
    reader.read = session_streams::read_given;
    m->out = fopencookie(this, "w", writer);
    m->err = fopencookie(this, "w", errors);
    m->in = fopencookie(this, "r", reader);
    if (!m->out || !m->err || !m->in) {
        close_story();
        return *message = "not enough memory for the machine's streams", false;
    }
    // Each line reaches the session as it ends, to go out soon after.
    setvbuf(m->out, nullptr, _IOLBF, 0);
    // The count leaves out the closing null pointer. The story's own name comes last, after the
    // args, so a story named among the args makes two and the scan refuses.
    if (!scan_command_line(m->settings, static_cast<int>(argv.size()) - 1, argv.data())) {
        close_story();
        return *message = "the args name a second story", false;
    }
    m->settings.utf8 = true;  // the protocol's text is UTF-8
    m->settings.seed = static_cast<int>(seed);
    // These settings are written after the scan, so they win over whatever the args said.
    m->settings.break_at_start = false;
    m->library_driven = true;
    try {
        start_machine(*m);
    } catch (const run_ended&) {
        const fault_record& f = m->fault;
        // Takes the text from words_at on, without its last byte: words_at 7 and length 20 give 12
        // bytes. It is copied because close_story destroys the machine that holds the record.
        std::string words(f.text + f.words_at, f.length > f.words_at ? f.length - f.words_at - 1u : 0);
        close_story();
        return *message = words.empty() ? "the story did not start" : words, false;
    }
    // As a library machine: no pages, no wrapping (the editor wraps),
    // unless the args give the screen's size.
    if (!m->settings.geometry) {
        m->screen_rows = 255;
        m->screen_columns = 1 << 30;
    }
    debugger_state& d = debugger_of(*m);
    // From here on the machine's stops lead into this session. start_machine has already returned,
    // so a failure during the start is met by the catch above and not by faulted.
    d.front_end = front_end;
    d.front_end_context = this;
    m->hooks.interrupted = on_interrupt;
    m->hooks.faulted = on_fault;
    m->hooks.division_by_zero = on_division;
    // A restart comes through here with the same session object, so what the last run left set is
    // cleared.
    at_fault_ = false;
    told_of_input_ = false;
    if (!m->debugging) {
        console("nurlo: no debugging file" + std::string(debug_file.empty() ? " beside the story" : "") +
                ": the story runs without breakpoints, names or source lines (give one as \"debugFile\").\n");
    }
    read_source_paths();
    // Sets the breakpoints that came before the launch, and after a restart those the last run
    // had.
    install_breakpoints();
    return true;
}

// Takes the machine down and leaves the session ready for another launch. Does nothing without a
// machine, so it may be called twice.
void dap_session::close_story() {
    if (!m_) return;
    // Must come while the machine still stands, because flush_text flushes the machine's streams.
    flush_text();
    // The pointers are copied because the streams are closed after the machine that holds them is
    // gone.
    FILE* streams[] = {m_->in, m_->out, m_->err};
    {
        std::lock_guard<std::mutex> held(wake_lock_);
        awake_ = nullptr;
    }
    destroy_machine(m_);
    // Null before the streams are closed: text that fclose still pushes out reaches take_text, and
    // a flush started from there must find no machine to flush.
    m_ = nullptr;
    for (FILE* f : streams) {
        if (f) std::fclose(f);
    }
    references_.clear();
    reference_keys_.clear();
    source_paths_.clear();
    // The numbers belonged to the destroyed machine. With -1 the breakpoints count as not set
    // until install_breakpoints runs again.
    for (breakpoint* b : breakpoints_) b->point = -1;
}

void dap_session::on_disconnect(const json& r, bool terminate_only) {
    respond(r);
    // Ends whichever serve loop is reading. done_ in addition makes run leave its own loop, where
    // terminate alone leads to the ended story.
    stop_story_ = true;
    if (!terminate_only) done_ = true;
    // With the story ended already, terminate has nothing more to do.
    if (terminate_only && mode_ == mode::ended) stop_story_ = false;
}

void dap_session::on_restart(const json& r) {
    const json& a = arguments_of(r);
    auto given = a.find("arguments");
    if (given != a.end() && given->is_object()) {
        // Checked before the answer goes out and before the old arguments are replaced, so a
        // refused restart leaves the story as it was.
        if (!given->contains("program") || !(*given)["program"].is_string()) throw dap_error{"restart's arguments need \"program\""};
        launch_arguments_ = *given;
    }
    respond(r);
    // stop_story_ ends the run under way; restarting_ tells run to launch again and not to report
    // an exit.
    stop_story_ = restarting_ = true;
}

void dap_session::on_resume(const json& r, resume how) {
    if (mode_ == mode::ended) return fail(r, "the story has ended");
    respond(r, how == resume::go ? json{{"allThreadsContinued", true}} : json::object());
    // Only a stop goes on; the running story and one waiting for a line
    // are going on already.
    if (mode_ == mode::stopped || mode_ == mode::configuring) resume_ = how;
}

void dap_session::on_pause(const json& r) {
    respond(r);
    if (mode_ == mode::running) {
        // This request was read by drain_queue, inside interrupted, which makes the stop once the
        // queue is empty.
        pause_asked_ = true;
    } else if (mode_ == mode::waiting) {
        // A second serve runs inside the one that waits for the line. When it returns, go_on has
        // set the mode to running, so both fields are put back for the outer loop to go on
        // waiting.
        serve_stop("pause", "The story waits for a line: type it in the debug console.", {});
        mode_ = mode::waiting;
        resume_ = resume::none;
    }
}

// --- The run --------------------------------------------------------------

int dap_session::run() {
    // While the story runs, its text goes out at least this often.
    std::thread ticker([this] {
        std::unique_lock<std::mutex> held(ticker_lock_);
        // wait_for gives false when the 50 milliseconds pass and true once ticking_done_ is set,
        // so the loop body runs once for each tick.
        while (!ticker_ends_.wait_for(held, std::chrono::milliseconds(50), [this] { return ticking_done_; })) {
            if (text_waiting_) wake();
        }
    });
    // Comes back when configurationDone has set resume_, or when the session ends. With no story
    // launched by then, m_ is null and the loop below is skipped.
    serve(mode::unlaunched);
    while (m_ && !done_) {
        // stop_story_ can be set already, by a terminate during configuration or at the entry
        // stop; the story then never runs and goes straight to its exit events.
        if (!stop_story_) {
            // serve_stop calls go_on itself once the editor resumes, so just one of the two
            // branches is needed.
            if (entry_stop_) serve_stop("entry", "", {});
            else go_on();
        }
        if (!stop_story_) run_story();
        if (restarting_) {
            // The old machine goes first: launch_story overwrites m_ and words_, into which the
            // old settings point.
            close_story();
            restarting_ = stop_story_ = false;
            std::string message;
            bool launched = false;
            // Here no handle stands around launch_story to catch its throws, so they are turned
            // into a message on the spot.
            try {
                launched = launch_story(&message);
            } catch (const dap_error& bad) {
                message = bad.message;
            } catch (const json::exception& e) {
                message = e.what();
            }
            if (!launched) {
                console("nurlo: the story did not start again: " + message + "\n");
                event("terminated");
                break;
            }
            // A restarted story has no configuration phase; the loop goes straight to the entry
            // stop or the run, with the breakpoints already in place.
            continue;
        }
        if (done_) break;
        mode_ = mode::ended;
        event("exited", {{"exitCode", exit_status_}});
        event("terminated");
        // Cleared so that the serve below can wait. The ended machine is kept until a restart or
        // the end of the session.
        stop_story_ = false;
        while (!done_ && !restarting_) serve(mode::ended);
        if (restarting_) stop_story_ = true;  // the loop above starts it again
    }
    {
        std::lock_guard<std::mutex> held(ticker_lock_);
        // Set under the lock the ticker waits with, so the change cannot slip in between its test
        // and its sleep.
        ticking_done_ = true;
    }
    ticker_ends_.notify_one();
    // Joined before the last close, so no tick can fall into the tearing down.
    ticker.join();
    flush_text();
    close_story();
    return 0;
}

// Runs the story in stretches. run_budgeted returns at each wait for input, at the end, or when
// the budget is used up; for input the session serves requests and the loop enters the machine
// again with what was typed.
void dap_session::run_story() {
    machine_state& m = *m_;
    bool resume_input = false;
    for (;;) {
        mode_ = mode::running;
        {
            std::lock_guard<std::mutex> held(wake_lock_);
            awake_ = m_;
            machine_thread_ = pthread_self();
            running_here = m_;
            // What came while no story ran is looked at first.
            m.stop_signal = SIGINT;
        }
        // Tells serve_stop that it is called from within the machine, where a stopped story has to
        // be ended by end_process.
        inside_run_ = true;
        run_budgeted(m, run_budget_, resume_input);
        inside_run_ = false;
        {
            std::lock_guard<std::mutex> held(wake_lock_);
            // With this cleared under the lock no new signal is sent, and with running_here null a
            // late one does nothing. Only then is stop_signal cleared for good.
            awake_ = nullptr;
            running_here = nullptr;
            m.stop_signal = 0;
        }
        resume_input = false;
        if (stop_story_) {
            exit_status_ = 0;
            return;
        }
        if (m.stop == run_stop::finished) {
            exit_status_ = m.exit_status;
            return;
        }
        // The run came back neither finished nor waiting, which means that run_budget_ was used
        // up.
        if (m.stop == run_stop::none) {
            console("nurlo: the story ran past its bound of instructions.\n");
            exit_status_ = 1;
            return;
        }
        bool key = m.stop == run_stop::waiting_for_key;
        flush_text();
        // Told once for each launch; launch_story clears the flag.
        if (!told_of_input_) {
            console(std::string("nurlo: the story waits for ") + (key ? "a key" : "a line") +
                    ": type it in the debug console (a line that begins with ? is an expression).\n");
            told_of_input_ = true;
        }
        input_line_.clear();
        serve(mode::waiting);
        if (stop_story_) {
            exit_status_ = 0;
            return;
        }
        if (key) {
            // A key is the first byte of the typed line if it is printable ASCII: "yes" gives 121,
            // while an empty line or a first byte of 195 gives 13, the Enter key.
            unsigned char first = input_line_.empty() ? 13 : static_cast<unsigned char>(input_line_[0]);
            m.given_input = given_key;
            m.given_key_code = first >= 32 && first <= 126 ? first : 13;
        } else {
            given_ = input_line_ + "\n";
            given_at_ = 0;
            // The last read ended with a count of 0, and the stream remembers that as its end of
            // file. Without this the new line would not be read.
            std::clearerr(m.in);
            m.given_input = given_line;
        }
        // Tells the next run_budgeted that it takes up a wait for input and does not start afresh.
        resume_input = true;
    }
}

// Prepares the machine to move on as resume_ says, but runs nothing: the caller returns into the
// machine or calls run_story. A resume_ of none, as after a restart, counts as a plain go.
void dap_session::go_on() {
    machine_state& m = *m_;
    debugger_state& d = debugger_of(m);
    resume how = resume_;
    resume_ = resume::none;
    mode_ = mode::running;
    // The editor's references to variables hold for one stop only.
    references_.clear();
    reference_keys_.clear();
    if (how == resume::step_out && m.frame_index <= 0) how = resume::go;  // no routine to finish
    // Steps go by source lines and need the debugging file; without it a step becomes a plain go.
    if (m.debugging && (how == resume::step_into || how == resume::step_over || how == resume::step_out)) {
        begin_source_step(m, how == resume::step_into ? step_request::into : how == resume::step_over ? step_request::over : step_request::out);
        return;
    }
    // As "c": the instruction at pc runs before breakpoints apply again.
    d.continue_address = m.pc;
}

// Tells the editor of a stop and serves requests until it resumes. The references of an earlier
// stop are dropped first, so that none of them can be taken for one of this stop.
void dap_session::serve_stop(const std::string& reason, const std::string& description, const std::vector<int>& hit_ids) {
    references_.clear();
    reference_keys_.clear();
    json body = {{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}};
    if (!description.empty()) {
        std::string text = description;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        body["text"] = text;
        body["description"] = text;
    }
    if (!hit_ids.empty()) body["hitBreakpointIds"] = hit_ids;
    // Sent before serve starts, because the editor asks for the stack and the variables in answer
    // to it.
    event("stopped", body);
    serve(mode::stopped);
    if (!stop_story_) go_on();
    // Inside a run, disconnect, terminate and restart end it here; a fault
    // ends it as soon as its hook returns.
    if (stop_story_ && inside_run_ && !at_fault_) end_process(*m_, 0);
}

void dap_session::stopped_in_debugger() {
    machine_state& m = *m_;
    debugger_state& d = debugger_of(m);
    stop_record stop = m.debugging ? take_stop(m) : stop_record{};
    std::vector<int> hit_ids;
    bool data = false;
    for (int number : stop.points) {
        for (breakpoint* b : breakpoints_) {
            // The number is compared first, since breakpoint_stops counts a hit and may print a
            // log line. It has to run once for each breakpoint hit, and so the loop does not end
            // at the first one that stops.
            if (b->point != number || !breakpoint_stops(*b)) continue;
            hit_ids.push_back(b->id);
            data = data || b->kind == breakpoint::data;
        }
    }
    // Read before end_step, as the reason chosen below still has to know whether a step was under
    // way.
    bool stepping = d.step_kind != 0;
    // A log point, or a hit count not reached: the story goes on (and a
    // step under way goes on stepping, unless it ends here).
    if (hit_ids.empty() && !stop.points.empty() && (!stepping || step_goes_on(m))) {
        d.continue_address = m.pc;
        return;
    }
    end_step(m);
    // A breakpoint wins over a step that ends at the same place, and a data breakpoint over the
    // others.
    std::string reason = !hit_ids.empty() ? (data ? "data breakpoint" : "breakpoint") : stepping ? "step" : "pause";
    serve_stop(reason, stop.reason, hit_ids);
}

bool dap_session::interrupted() {
    // Cleared before the queue is read, so that a wake that comes meanwhile sets it again and is
    // not lost.
    m_->stop_signal = 0;
    flush_text();
    drain_queue();
    if (stop_story_) end_process(*m_, 0);
    // Looked at after the whole queue is handled, so requests sent along with the pause are
    // answered before the stop is told.
    if (pause_asked_) {
        pause_asked_ = false;
        // The pause takes the place of a step under way, which would otherwise stop the story
        // again later.
        end_step(*m_);
        serve_stop("pause", "", {});
    }
    mode_ = mode::running;
    return true;
}

// The one story fault the story survives: a stop of reason exception
// while the filter is on, inside the dividing instruction; the story
// goes on after it as it would without the adapter.
void dap_session::divided_by_zero() {
    if (!stop_at_division_) return;
    end_step(*m_);
    at_division_ = true;
    serve_stop("exception", "Division by zero", {});
    at_division_ = false;
}

void dap_session::on_set_exception_breakpoints(const json& r) {
    const json& arguments = arguments_of(r);
    auto it = arguments.find("filters");
    if (it == arguments.end() || !it->is_array()) return fail(r, "setExceptionBreakpoints needs \"filters\", a list of names");
    bool division = false;
    json answers = json::array();
    for (const json& filter : *it) {
        if (!filter.is_string()) return fail(r, "an exception filter is named by a string");
        bool known = filter.get<std::string>() == "division_by_zero";
        // An unknown filter does not fail the request: its own answer says verified false, and the
        // others still count.
        division = division || known;
        json answer = {{"verified", known}};
        if (!known) answer["message"] = "nurlo has no exception filter " + filter.get<std::string>();
        answers.push_back(answer);
    }
    // Set after the whole list is read, so a refused request changes nothing. The list replaces
    // the old one, and an empty list turns the stop off.
    stop_at_division_ = division;
    respond(r, {{"breakpoints", answers}});
}

void dap_session::faulted() {
    // Makes serve_stop return and not call end_process, since the fault itself ends the run once
    // this hook is done.
    at_fault_ = true;
    end_step(*m_);
    const fault_record& f = m_->fault;
    std::string words(f.text + f.words_at, f.length > f.words_at ? f.length - f.words_at - 1u : 0);
    serve_stop("exception", words, {});
}

// --- Breakpoints ----------------------------------------------------------

bool dap_session::breakpoint_stops(breakpoint& b) {
    b.hits++;
    if (!b.hit_condition.empty()) {
        char kind;
        uint32_t count;
        // The result needs no check: set_in_story leaves a breakpoint with an unreadable condition
        // unset, so it is not hit.
        read_hit_condition(b.hit_condition, &kind, &count);
        // With "% 3" the hits 3, 6 and 9 stop; with ">= 3" the third and all after it; with a
        // plain 3 just the third.
        bool reached = kind == '=' ? b.hits == count : kind == 'g' ? b.hits >= count : kind == '>' ? b.hits > count : b.hits % count == 0;
        if (!reached) return false;
    }
    // Comes after the hit condition, so a log point with a condition prints only on the hits that
    // meet it. A log point lets the story go on.
    if (b.log_message.empty()) return true;
    console(log_text(b.log_message) + "\n");
    return false;
}

// A log point's message, each {EXPRESSION} replaced by its value.
std::string dap_session::log_text(const std::string& message) {
    std::string text;
    for (size_t at = 0; at < message.size();) {
        size_t open = message.find('{', at);
        size_t close = open == std::string::npos ? std::string::npos : message.find('}', open);
        // A brace that is not closed is plain text, and the rest is copied as it stands.
        if (close == std::string::npos) {
            text += message.substr(at);
            break;
        }
        text += message.substr(at, open - at);
        std::string error;
        // For "x is {x}!" open is 5 and close is 7, so one character from 6 on is evaluated and
        // the copying goes on at 8. With x at 3 the text is "x is 3!".
        json value = evaluate_text(message.substr(open + 1, close - open - 1), m_->frame_index, &error);
        // A null value means that the expression failed; its error stands in angle brackets in the
        // text, and the log line is still printed.
        text += value.is_null() ? "<" + error + ">" : value["result"].get<std::string>();
        at = close + 1;
    }
    return text;
}

// Sets one breakpoint in the story, when it can be.
void dap_session::set_in_story(breakpoint& b) {
    machine_state& m = *m_;
    // The same breakpoint comes here again after a restart, so the result of the last time is
    // cleared. Each early return below leaves it unset, with a message that says why.
    b.point = -1;
    b.message.clear();
    char kind;
    uint32_t count;
    if (!b.hit_condition.empty() && !read_hit_condition(b.hit_condition, &kind, &count)) {
        b.message = "A hit condition is a number N (the N-th hit), >= N (from it on) or % N (every N-th).";
        return;
    }
    if (!m.debugging) {
        b.message = "No debugging file: give one as \"debugFile\".";
        return;
    }
    uint32_t address = 0;
    if (b.kind == breakpoint::source_line) {
        int file = source_index({{"path", b.source}});
        int line = 0;
        if (file < 0) {
            b.message = "The debugging file names no source " + b.source + ".";
            return;
        }
        if (!find_source_line(m, file, b.requested_line, &address, &line)) {
            b.message = "No code is known at this line or after it in its routine.";
            return;
        }
        // The stop may lie after the line asked for, as a line without code moves on to the next
        // one that has some. The editor is told this line.
        b.line = line;
    } else if (b.kind == breakpoint::function) {
        const debug_routine* named = routine_named(m, b.name);
        if (!named) {
            b.message = "No routine is named " + b.name + ".";
            return;
        }
        const debug_routine& r = *named;
        address = routine_stop(m, r);
        const debug_point* p = point_at(*m.debugging, r, address);
        // When no point is known at the address, the routine's own line and file are shown.
        b.line = p ? p->line : r.line;
        b.file = p ? p->file : r.file;
    }
    std::string message;
    b.point = b.kind == breakpoint::data ? add_source_watch(m, b.name, &message) : add_source_breakpoint(m, address, b.condition, &message);
    if (b.point < 0) b.message = message;
}

void dap_session::unset(uint8_t kind, const std::string& source) {
    for (size_t i = 0; i < breakpoints_.size(); i++) {
        breakpoint* b = breakpoints_[i];
        // A source is compared for line breakpoints only; the other two kinds are each replaced as
        // a whole.
        if (b->kind != kind || (kind == breakpoint::source_line && b->source != source)) continue;
        if (m_ && m_->debugging && b->point >= 0) delete_source_point(*m_, b->point);
        delete b;
        // i steps back because the next breakpoint has moved into this place. At i 0 it wraps
        // round and the loop's i++ brings it back to 0, which is well defined for size_t.
        breakpoints_.erase(breakpoints_.begin() + static_cast<long>(i--));
    }
}

void dap_session::install_breakpoints() {
    for (breakpoint* b : breakpoints_) set_in_story(*b);
}

json dap_session::breakpoint_json(const breakpoint& b) {
    // Verified means set in the running story, so a breakpoint given before the launch is reported
    // as not verified.
    json j = {{"id", b.id}, {"verified", b.point >= 0}};
    if (!b.message.empty()) j["message"] = b.message;
    if (b.kind == breakpoint::source_line) {
        // A breakpoint that is not set stays at the line the editor asked for, as no other line
        // was found for it.
        j["line"] = b.point >= 0 ? b.line : b.requested_line;
        j["source"] = {{"path", b.source}};
    } else if (b.kind == breakpoint::function && b.point >= 0 && b.file >= 0) {
        j["line"] = b.line;
        j["source"] = source_of_file(b.file);
    }
    return j;
}

dap_session::breakpoint* dap_session::new_breakpoint(uint8_t kind, const json& given) {
    auto* b = new breakpoint{};
    // The list owns the breakpoint from here on, so it is not leaked if one of the reads below
    // throws. unset and the destructor delete it.
    breakpoints_.push_back(b);
    b->kind = kind;
    // Ids go up through the whole session and are not used again, so an id in a stopped event
    // cannot mean an older breakpoint.
    b->id = next_breakpoint_id_++;
    b->condition = argument_or<std::string>(given, "condition", "");
    b->hit_condition = argument_or<std::string>(given, "hitCondition", "");
    b->log_message = argument_or<std::string>(given, "logMessage", "");
    return b;
}

void dap_session::on_set_breakpoints(const json& r) {
    const json& a = arguments_of(r);
    const json& source = a.at("source");
    std::string path = source.value("path", "");
    if (path.empty() && source.contains("sourceReference") && m_) {
        int64_t reference = source.at("sourceReference").get<int64_t>();
        // References count from 1: reference 1 is sources[0]. One out of range leaves the path
        // empty and is refused below.
        if (reference >= 1 && static_cast<size_t>(reference) <= source_paths_.size()) path = m_->debugging->sources[static_cast<size_t>(reference - 1)].name;
    }
    if (path.empty()) throw dap_error{"setBreakpoints needs the source's path"};
    std::vector<json> asked;
    if (a.contains("breakpoints")) {
        asked = a.at("breakpoints").get<std::vector<json>>();
    } else if (a.contains("lines")) {
        // The plain list of line numbers is brought into the same form as breakpoint objects, so
        // that one loop checks both.
        for (const json& line : a.at("lines")) asked.push_back({{"line", line}});
    }
    // Every argument is read before any breakpoint changes.
    std::vector<json> checked;
    for (const json& given : asked) {
        if (!given.is_object()) throw dap_error{"a breakpoint is an object"};
        int64_t line = given.at("line").get<int64_t>();
        // The upper bound, 16777216, makes the later cast to int exact.
        if (line < 1 || line > 1 << 24) throw dap_error{"a breakpoint's line is a number from 1"};
        // The results are thrown away: these calls are here to throw on a wrong type while the old
        // breakpoints still stand.
        argument_or<std::string>(given, "condition", "");
        argument_or<std::string>(given, "hitCondition", "");
        argument_or<std::string>(given, "logMessage", "");
        checked.push_back(given);
    }
    // The request holds the full list for this source, so the old ones go first, and an empty list
    // removes them all.
    unset(breakpoint::source_line, path);
    json answers = json::array();
    for (const json& given : checked) {
        breakpoint* b = new_breakpoint(breakpoint::source_line, given);
        b->source = path;
        b->requested_line = static_cast<int>(given.at("line").get<int64_t>());
        // Before the launch there is no machine to set it in; the breakpoint is kept and
        // launch_story sets it.
        if (m_) set_in_story(*b);
        else b->message = "The story is not launched yet.";
        // One answer for each breakpoint asked for, in the same order, because the editor matches
        // them by position.
        answers.push_back(breakpoint_json(*b));
    }
    respond(r, {{"breakpoints", answers}});
}

void dap_session::on_set_function_breakpoints(const json& r) {
    std::vector<json> asked = arguments_of(r).at("breakpoints").get<std::vector<json>>();
    // The names are checked before unset, so a request without a usable name leaves the old
    // breakpoints alone.
    for (const json& given : asked) {
        if (!given.is_object() || !given.at("name").is_string()) throw dap_error{"a function breakpoint needs a name"};
    }
    unset(breakpoint::function, "");
    json answers = json::array();
    for (const json& given : asked) {
        breakpoint* b = new_breakpoint(breakpoint::function, given);
        b->name = given.at("name").get<std::string>();
        if (m_) set_in_story(*b);
        else b->message = "The story is not launched yet.";
        answers.push_back(breakpoint_json(*b));
    }
    respond(r, {{"breakpoints", answers}});
}

void dap_session::on_set_data_breakpoints(const json& r) {
    std::vector<json> asked = arguments_of(r).at("breakpoints").get<std::vector<json>>();
    for (const json& given : asked) {
        if (!given.is_object() || !given.at("dataId").is_string()) throw dap_error{"a data breakpoint needs a dataId"};
    }
    unset(breakpoint::data, "");
    json answers = json::array();
    for (const json& given : asked) {
        breakpoint* b = new_breakpoint(breakpoint::data, given);
        b->name = given.at("dataId").get<std::string>();
        // No test of m_ is needed, as dispatch refuses this request while no story is launched.
        set_in_story(*b);
        answers.push_back(breakpoint_json(*b));
    }
    respond(r, {{"breakpoints", answers}});
}

void dap_session::on_breakpoint_locations(const json& r) {
    const json& a = arguments_of(r);
    int file = source_index(a.at("source"));
    int64_t line = a.at("line").get<int64_t>();
    // Without endLine the range is the one line asked for.
    int64_t end_line = argument_or<int64_t>(a, "endLine", line);
    json found = json::array();
    // An unknown source or a missing debugging file gives an empty list and not an error.
    if (file >= 0 && m_->debugging) {
        std::vector<int> lines;
        for (const debug_point& p : m_->debugging->points) {
            if (p.file == file && p.line >= line && p.line <= end_line) lines.push_back(p.line);
        }
        // unique removes equal neighbours only, so the lines are sorted first: 12, 10, 12 becomes
        // 10, 12.
        std::sort(lines.begin(), lines.end());
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        for (int l : lines) found.push_back({{"line", l}});
    }
    respond(r, {{"breakpoints", found}});
}

}  // namespace nurlo::core
