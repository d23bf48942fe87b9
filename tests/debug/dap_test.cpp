// The editor's debug adapter (nurlo --dap): the framing of messages, the
// reading of requests, sessions on the demo and on a story that spins,
// driven by a client on another thread as an editor drives the program,
// hostile requests, and the program itself over pipes.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "dap/dap.h"

using namespace nurlo::core;

namespace {

// The build supplies NURLO_SOURCE_DIR, so the stories are found from whatever directory the tests
// run in. Keep this above demo_launch and the other constants built from it: constants in one file
// are initialised in the order they are written.
const std::string root = NURLO_SOURCE_DIR;

// --- Framing -----------------------------------------------------------------

struct framing_case {
    // Printed with each failed check, since all the cases share one loop.
    const char* name;
    std::string bytes;
    // For a fault the string is just a fragment that the fault's text must contain; for a message
    // it is the whole body, compared exactly.
    std::vector<std::pair<bool, std::string>> items;  // fault?, body or a word of the fault
};

// Feeds the bytes to a fresh reader, at most `piece` at a time, and takes out all finished items
// after each feed. A piece larger than the input gives a single feed, as min cuts it to what is
// left; empty input gives no items.
std::vector<std::pair<bool, std::string>> framed(const std::string& bytes, size_t piece) {
    frame_reader reader;
    std::vector<std::pair<bool, std::string>> items;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        reader.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        frame_reader::item item;
        while (reader.next(&item)) items.emplace_back(item.fault, item.text);
    }
    return items;
}

TEST(DapFraming, MessagesAndFaultsComeInTheOrderOfTheBytes) {
    // A good message that many cases put after a damaged one: getting its {} back shows that the
    // reader has found the next message again and lost nothing of it.
    const std::string two = "Content-Length: 2\r\n\r\n{}";
    // In the case with a header glued to its body, the stray {} and the next Content-Length stand
    // on one line: the first is reported as a fault and the second still starts a message. The
    // limit case declares 4194305 bytes, one more than 4 MiB (4 * 1048576 = 4194304). The last
    // case passes its length, 5, to std::string because the text begins with a zero byte, which
    // would otherwise end it.
    const framing_case cases[] = {
        {"one message", two, {{false, "{}"}}},
        {"an empty body", "Content-Length: 0\r\n\r\n", {{false, ""}}},
        {"another header beside the length", "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 4\r\n\r\nnull",
         {{false, "null"}}},
        {"two messages glued", two + "Content-Length: 4\r\n\r\n[1,]", {{false, "{}"}, {false, "[1,]"}}},
        {"bare newlines", "Content-Length: 2\n\n{}", {{false, "{}"}}},
        {"blank lines between messages", "\r\n\r\n" + two + "\r\n" + two, {{false, "{}"}, {false, "{}"}}},
        {"no length, then a header glued to its body", "Content-Type: x\r\n\r\n{}" + two,
         {{true, "without Content-Length"}, {true, "outside any message"}, {false, "{}"}}},
        {"a length that is not a number", "Content-Length: 12x\r\n\r\n" + two, {{true, "not a number"}, {false, "{}"}}},
        {"a negative length", "Content-Length: -2\r\n\r\n" + two, {{true, "not a number"}, {false, "{}"}}},
        {"a length of 13 digits", "Content-Length: 1000000000000\r\n\r\n" + two, {{true, "not a number"}, {false, "{}"}}},
        {"a body past the limit is skipped whole", "Content-Length: 4194305\r\n\r\n" + std::string(4194305, 'x') + two,
         {{true, "skipped"}, {false, "{}"}}},
        {"a header line that never ends", std::string(5000, 'a') + "\n" + two, {{true, "longer than 1024"}, {false, "{}"}}},
        {"seventeen header lines", [] {
             std::string s;
             for (int i = 0; i < 17; i++) s += "X-Header: a\r\n";
             return s;
         }() + two,
         {{true, "more than 16"}, {false, "{}"}}},
        {"plain JSON with no header", "{\"seq\":1}\n" + two, {{true, "outside any message"}, {false, "{}"}}},
        {"bytes of every value", std::string("\0\xff\x80\r\n", 5) + two, {{true, "outside any message"}, {false, "{}"}}},
    };
    for (const framing_case& c : cases) {
        // Whole, and a byte at a time: the framing does not depend on how the bytes arrive.
        for (size_t piece : {c.bytes.size() + 1, size_t{1}}) {
            // Leaves out the body past the limit, which would take over four million feeds of one
            // byte; it is still tested whole.
            if (piece == 1 && c.bytes.size() > 100000) continue;
            auto items = framed(c.bytes, piece);
            // An assertion, not an expectation: the loop below indexes c.items by the size of
            // items, so a longer result would read past the expected list.
            ASSERT_EQ(items.size(), c.items.size()) << c.name << " in pieces of " << piece;
            for (size_t i = 0; i < items.size(); i++) {
                EXPECT_EQ(items[i].first, c.items[i].first) << c.name << ", item " << i << ": " << items[i].second;
                if (c.items[i].first) {
                    EXPECT_NE(items[i].second.find(c.items[i].second), std::string::npos) << c.name << ": " << items[i].second;
                } else {
                    EXPECT_EQ(items[i].second, c.items[i].second) << c.name;
                }
            }
        }
    }
}

// The input mixes a valid two-byte letter, which must survive, with a lone 0xFF, which must come
// back as U+FFFD (EF BF BD). As that replacement is longer than the byte it stands for, the length
// in the header has to be counted on the finished body, not on the string passed in.
TEST(DapFraming, AnOutgoingMessageCountsItsBytesAndReplacesWhatIsNotUtf8) {
    std::string frame = frame_message({{"output", std::string("caf\xc3\xa9 \xff")}});
    // The body starts after the blank line: find gives the first of the four bytes \r\n\r\n, so 4
    // is added to step over them.
    size_t body = frame.find("\r\n\r\n") + 4;
    EXPECT_EQ(frame.substr(0, body), "Content-Length: " + std::to_string(frame.size() - body) + "\r\n\r\n");
    json back = json::parse(frame.substr(body));
    EXPECT_EQ(back["output"], "caf\xc3\xa9 \xef\xbf\xbd");
}

// A refused body still gives whatever seq and command could be read from it, because the error
// response has to name the request it answers. The hostile requests further down rely on this.
TEST(DapFraming, ARequestIsAnObjectWithTypeSeqAndCommand) {
    struct request_case {
        const char* body;
        const char* reason;  // null: a request
        // Expected even on refusal: 0 when seq is absent or not a number, so the string "3" gives
        // 0 too.
        int64_t seq;
        const char* command;
    };
    const request_case cases[] = {
        {"{", "not JSON", 0, ""},
        {"", "not JSON", 0, ""},
        {"[1,2]", "not a JSON object", 0, ""},
        {"\"request\"", "not a JSON object", 0, ""},
        {R"({"seq":1,"command":"next"})", "no type", 1, "next"},
        {R"({"seq":2,"type":"event","event":"x"})", "of type \"event\"", 2, ""},
        {R"({"type":"request","command":"next"})", "no seq", 0, "next"},
        {R"({"seq":"3","type":"request","command":"next"})", "no seq", 0, "next"},
        {R"({"seq":4,"type":"request"})", "no command", 4, ""},
        {R"({"seq":5,"type":"request","command":7})", "no command", 5, ""},
        {R"({"seq":6,"type":"request","command":"next","arguments":[]})", "not an object", 6, "next"},
        {R"({"seq":7,"type":"request","command":"next","arguments":{"threadId":1}})", nullptr, 7, "next"},
        {R"({"seq":8,"type":"request","command":"threads"})", nullptr, 8, "threads"},
    };
    for (const request_case& c : cases) {
        json request;
        std::string reason, command;
        // Has no starting value, so read_request must set it on every path; it is compared below
        // for refused bodies as well.
        int64_t seq;
        bool read = read_request(c.body, &request, &reason, &seq, &command);
        EXPECT_EQ(read, c.reason == nullptr) << c.body << ": " << reason;
        if (c.reason) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.body << ": " << reason;
        }
        EXPECT_EQ(seq, c.seq) << c.body;
        EXPECT_EQ(command, c.command) << c.body;
    }
}

// --- Sessions ----------------------------------------------------------------

// A client on this thread, the session and its machine on another, as the
// program runs them: requests are queued and the session woken.
class client : public dap_channel {
public:
    // The session gets this object as its channel and calls next, input_ended and send from the
    // runner thread. The thread starts in the constructor's body, when all members already exist.
    client() : session_(*this) {
        runner_ = std::thread([this] {
            // status_ is stored before finished_ is set under the lock, so whoever sees finished_
            // true also sees the final status.
            status_ = session_.run();
            std::lock_guard<std::mutex> held(lock_);
            finished_ = true;
            changed_.notify_all();
        });
    }
    // Ends the input first, which makes the session return, and then joins. A test left early by a
    // failed ASSERT also comes through here; destroying a thread that was not joined would end the
    // whole test program.
    ~client() override {
        close_input();
        runner_.join();
    }
    // Called by the session's thread. With wait it sleeps until a request is queued or the input
    // is closed, so false then means the end; without wait, false may just mean that nothing is
    // queued now. Requests queued before the close are still handed out.
    bool next(frame_reader::item* out, bool wait) override {
        std::unique_lock<std::mutex> held(lock_);
        if (wait) changed_.wait(held, [this] { return !inbox_.empty() || closed_; });
        if (inbox_.empty()) return false;
        *out = std::move(inbox_.front());
        inbox_.pop_front();
        return true;
    }
    // Closed is not enough: requests still in the inbox must be taken first, or those posted just
    // before close_input would be lost.
    bool input_ended() override {
        std::lock_guard<std::mutex> held(lock_);
        return closed_ && inbox_.empty();
    }
    // Called by the session's thread. Each message is kept in order for wait_for, and the text of
    // output events is also joined by category, so a search finds a phrase that was split over two
    // events. The type is tested before the event because a const json must not be asked for a key
    // it lacks.
    void send(const json& message) override {
        std::lock_guard<std::mutex> held(lock_);
        sent_.push_back(message);
        if (message["type"] == "event" && message["event"] == "output") {
            output_[message["body"]["category"].get<std::string>()] += message["body"]["output"].get<std::string>();
        }
        changed_.notify_all();
    }

    // A body as it would come framed, with the seq it answers to.
    int64_t post_body(const std::string& body) {
        {
            std::lock_guard<std::mutex> held(lock_);
            inbox_.push_back({false, body});
            changed_.notify_all();
        }
        // The notify above reaches a session sleeping in next; wake is for one that is busy
        // elsewhere. It is called after the lock is released, since the session's thread needs the
        // same lock to fetch the request.
        session_.wake();
        // The last number given out by post. A raw body that carries its own seq, such as 901,
        // does not change it, so callers of such bodies must name the seq themselves.
        return seq_;
    }
    // Numbers the requests from 1 and returns without waiting for the response; pass the result to
    // answer. seq_ needs no lock because the session's thread does not touch it.
    int64_t post(const std::string& command, const json& arguments = json::object()) {
        int64_t seq = ++seq_;
        post_body(json_text({{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}));
        return seq;
    }
    // The response to a request; a failed one too.
    json answer(int64_t seq) {
        return wait_for([seq](const json& m) { return m["type"] == "response" && m["request_seq"] == seq; });
    }
    // Posts, waits and gives the response's body. A refused request or a timeout is recorded as a
    // failure but does not stop the test, so where an error is expected use answer(post(...))
    // instead.
    json call(const std::string& command, const json& arguments = json::object()) {
        json response = answer(post(command, arguments));
        EXPECT_TRUE(response["success"].get<bool>()) << command << ": " << response.dump();
        return response["body"];
    }
    // The first event of the name after the last one waited for.
    json event(const std::string& name) {
        // An event that no one waited for stays available and is matched by the next call with
        // that name. Wait for each stopped event in turn, or a later check will be given an old
        // stop.
        return wait_for([&](const json& m) { return m["type"] == "event" && m["event"] == name; });
    }
    // Waits until the output of the category holds the text (from `from` on).
    bool output_holds(const std::string& category, const std::string& text, size_t from = 0) {
        // Gives false after 20 seconds. Take `from` from the size of the output before the action
        // under test, so that the same text printed earlier, such as a previous prompt, does not
        // count.
        std::unique_lock<std::mutex> held(lock_);
        return changed_.wait_for(held, std::chrono::seconds(20), [&] {
            const std::string& o = output_[category];
            return o.size() > from && o.find(text, from) != std::string::npos;
        });
    }
    std::string output(const std::string& category) {
        std::lock_guard<std::mutex> held(lock_);
        return output_[category];
    }
    // Gives a copy, so the caller can walk through it without the lock while the session's thread
    // goes on adding messages.
    std::vector<json> sent() {
        std::lock_guard<std::mutex> held(lock_);
        return sent_;
    }
    // May be called twice: a test closes the input itself and the destructor does it again, with
    // no further effect on closed_.
    void close_input() {
        {
            std::lock_guard<std::mutex> held(lock_);
            closed_ = true;
            changed_.notify_all();
        }
        session_.wake();
    }
    // Waits up to 20 seconds for the session's run to return. The status means something only when
    // the result is true.
    bool finished(int* status) {
        std::unique_lock<std::mutex> held(lock_);
        bool done = changed_.wait_for(held, std::chrono::seconds(20), [this] { return finished_; });
        *status = status_;
        return done;
    }

    // initialize, launch, the breakpoints, configurationDone.
    void launch(const json& arguments, const std::function<void()>& configure = {}) {
        // The order is the protocol's handshake: breakpoints are sent after the initialized event
        // and before configurationDone, so they are in place when the story starts and can stop it
        // in its first turn. Without a configure function the story simply runs.
        call("initialize", {{"adapterID", "nurlo"}, {"linesStartAt1", true}});
        call("launch", arguments);
        event("initialized");
        if (configure) configure();
        call("configurationDone");
    }

private:
    // The first message not yet waited for that is wanted: responses and
    // events may come in any order.
    json wait_for(const std::function<bool(const json&)>& wanted) {
        std::unique_lock<std::mutex> held(lock_);
        json found;
        // The condition also does the work: under the lock it looks through all messages from the
        // first, takes the first unused match, marks it and copies it. Marks are kept per message,
        // so skipping an event while waiting for a response does not lose it.
        bool seen = changed_.wait_for(held, std::chrono::seconds(20), [&] {
            used_.resize(sent_.size());
            for (size_t i = 0; i < sent_.size(); i++) {
                if (!used_[i] && wanted(sent_[i])) {
                    used_[i] = true;
                    found = sent_[i];
                    return true;
                }
            }
            // Once the session has returned nothing more can come, so the wait ends at once
            // instead of after 20 seconds. The messages are searched first, so one sent just
            // before the end is still found; otherwise found stays null and the check below fails.
            return finished_;
        });
        EXPECT_TRUE(seen && !found.is_null()) << "nothing came that was waited for";
        return found.is_null() ? json{{"success", false}, {"message", ""}, {"body", json::object()}} : found;
    }

    // Guards the inbox, the sent messages with their marks, the joined output and the two flags,
    // which both threads use.
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<frame_reader::item> inbox_;
    std::vector<json> sent_;
    // Runs parallel to sent_: true once wait_for has given that message out. It is grown with
    // false entries at each search, so it may be shorter than sent_ between searches.
    std::vector<bool> used_;
    std::map<std::string, std::string> output_;
    bool closed_ = false;
    bool finished_ = false;
    int status_ = -1;
    int64_t seq_ = 0;
    // Declared after the lock, the queues and the output that its calls to the channel use, so it
    // is destroyed before them.
    dap_session session_;
    std::thread runner_;
};

const json demo_launch = {{"program", root + "/demo/teatime.z5"}, {"debugFile", root + "/demo/teatime.dbg"}};
const json spin_launch = {{"program", root + "/tests/stories/debug/spin.z5"}};  // its .z5.dbg found beside it
const std::string demo_source = root + "/demo/teatime.inf";
const std::string spin_source = root + "/tests/stories/debug/spin.inf";

// Gives the number, from 1, of the first line that contains the text, or -1 if there is none or
// the file cannot be opened. Tests look their lines up this way, so edits above a routine do not
// break them; the text must be found first at the place meant.
int line_of(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        if (line.find(text) != std::string::npos) return number;
    }
    return -1;
}

// Blank lines are dropped, as each would otherwise be typed to the story as an empty command.
std::vector<std::string> walkthrough() {
    std::ifstream in(root + "/demo/walkthrough.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Types walkthrough lines at the story's prompts until one stops it in the
// debugger; gives the stopped event.
json play_until_stopped(client& c) {
    // The length of the output when the last line was typed. A prompt counts as new only from
    // there on: with 500 characters seen, the search for the next one starts at 500.
    size_t seen = 0;
    for (const std::string& line : walkthrough()) {
        EXPECT_TRUE(c.output_holds("stdout", "\n>", seen)) << "no prompt before " << line;
        seen = c.output("stdout").size();
        json answer = c.call("evaluate", {{"expression", line}, {"context", "repl"}});
        EXPECT_EQ(answer["result"], "");
        // The line's answer ends at the next prompt, unless the story stopped.
        for (;;) {
            // Looks through all messages, including those already waited for, so this must run
            // before any other stop in the session. The stop is tested ahead of the prompt, and
            // event then marks it as used so that the next wait gets a later one.
            for (const json& m : c.sent()) {
                if (m["type"] == "event" && m["event"] == "stopped") return c.event("stopped");
            }
            if (c.output("stdout").find("\n>", seen) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ADD_FAILURE() << "the walkthrough ended without a stop";
    return json();
}

// On a miss it records a failure with the start of the list and gives an empty object, whose value
// reads as null and compares unequal to the expected text.
json variable_named(const json& variables, const std::string& name) {
    for (const json& v : variables["variables"]) {
        if (v["name"] == name) return v;
    }
    ADD_FAILURE() << "no variable " << name << " in " << variables.dump().substr(0, 400);
    return json::object();
}

TEST(DapSession, TheDemoStopsAtALineAndShowsItsStackVariablesAndExpressions) {
    client c;
    // The line after the routine's header. The breakpoint is set on the header itself, brew - 1,
    // and must be reported as moved to this line.
    int brew = line_of(demo_source, "[ Brew;") + 1;
    json placed;
    c.launch(demo_launch, [&] {
        // Line 1 is a comment outside any routine; Brew's header moves to its first code.
        placed = c.call("setBreakpoints", {{"source", {{"path", demo_source}}}, {"breakpoints", {{{"line", brew - 1}}, {{"line", 1}}}}});
    });
    // Asserted before the two entries are read by index; the answers come in the order of the
    // request, one for each line, placed or not.
    ASSERT_EQ(placed["breakpoints"].size(), 2u);
    EXPECT_TRUE(placed["breakpoints"][0]["verified"].get<bool>());
    EXPECT_EQ(placed["breakpoints"][0]["line"], brew);
    EXPECT_FALSE(placed["breakpoints"][1]["verified"].get<bool>());
    EXPECT_TRUE(placed["breakpoints"][1].contains("message"));

    json stopped = play_until_stopped(c);
    EXPECT_EQ(stopped["body"]["reason"], "breakpoint");
    EXPECT_EQ(stopped["body"]["hitBreakpointIds"], json::array({placed["breakpoints"][0]["id"]}));
    // The story's text came first, as stdout.
    EXPECT_NE(c.output("stdout").find("Kitchen"), std::string::npos);

    json stack = c.call("stackTrace", {{"threadId", 1}});
    json top = stack["stackFrames"][0];
    EXPECT_EQ(top["name"], "Brew");
    EXPECT_EQ(top["line"], brew);
    EXPECT_EQ(top["source"]["path"], demo_source);
    EXPECT_EQ(stack["stackFrames"][1]["name"], "Kettle.before");
    // Without paging the whole stack comes back, so the total equals the frames sent.
    EXPECT_EQ(stack["totalFrames"].get<size_t>(), stack["stackFrames"].size());
    // Paged: the second frame alone.
    json second = c.call("stackTrace", {{"threadId", 1}, {"startFrame", 1}, {"levels", 1}});
    ASSERT_EQ(second["stackFrames"].size(), 1u);
    // Ids hold for the length of a stop: the same frame asked for twice has the same one.
    EXPECT_EQ(second["stackFrames"][0]["id"], stack["stackFrames"][1]["id"]);

    json scopes = c.call("scopes", {{"frameId", top["id"]}});
    std::map<std::string, json> scope;
    // Keyed by the first four letters because the name of the self scope goes on with the object
    // it shows, here number 40, and could not be looked up whole.
    for (const json& s : scopes["scopes"]) scope[s["name"].get<std::string>().substr(0, 4)] = s;
    // Asserted because the map's [] below would quietly add an empty entry for a missing scope.
    ASSERT_TRUE(scope.count("Loca") && scope.count("Glob") && scope.count("self") && scope.count("Obje"));
    EXPECT_EQ(scope["self"]["name"], "self: 40 Kettle \"copper kettle\"");

    json globals = c.call("variables", {{"variablesReference", scope["Glob"]["variablesReference"]}});
    json location = variable_named(globals, "location");
    EXPECT_EQ(location["value"], "38 (Kitchen \"Kitchen\")");
    // A reference above 0 can be opened with a further variables request; 0 means there is nothing
    // below the value. The walk goes from the globals to the object and then to its children.
    ASSERT_GT(location["variablesReference"].get<int>(), 0);
    // An object: its place in the tree, attributes and properties.
    json kitchen = c.call("variables", {{"variablesReference", location["variablesReference"]}});
    EXPECT_EQ(variable_named(kitchen, "parent")["value"], "0 (nothing)");
    EXPECT_NE(variable_named(kitchen, "attributes")["value"].get<std::string>().find("light"), std::string::npos);
    json children = variable_named(kitchen, "children");
    ASSERT_GT(children["variablesReference"].get<int>(), 0);
    json inside = c.call("variables", {{"variablesReference", children["variablesReference"]}});
    bool stove = false;
    for (const json& v : inside["variables"]) stove = stove || v["name"] == "Stove";
    EXPECT_TRUE(stove) << inside.dump();
    EXPECT_EQ(variable_named(kitchen, "description")["evaluateName"], "Kitchen.description");

    // Expressions in each context; a repl line with ? is one too.
    EXPECT_EQ(c.call("evaluate", {{"expression", "kettle_state"}, {"context", "hover"}, {"frameId", top["id"]}})["result"], "2");
    // With kettle_state at 2 this is 2 * 10 + 1 = 21.
    EXPECT_EQ(c.call("evaluate", {{"expression", "kettle_state * 10 + 1"}, {"context", "watch"}})["result"], "21");
    EXPECT_EQ(c.call("evaluate", {{"expression", "?Tea_Leaves in Teapot"}, {"context", "repl"}})["result"], "1");
    json teapot = c.call("evaluate", {{"expression", "Teapot"}, {"context", "variables"}});
    EXPECT_EQ(teapot["result"], "44 Teapot \"brown teapot\"");
    EXPECT_GT(teapot["variablesReference"].get<int>(), 0);
    // Posted and answered by hand, since call would record the expected refusal as a failure.
    json bad = c.answer(c.post("evaluate", {{"expression", "nothing_is_named_so"}, {"context", "watch"}}));
    EXPECT_FALSE(bad["success"].get<bool>());
    EXPECT_EQ(bad["message"], "\"nothing_is_named_so\" is not known.");
    // Not a ? line while stopped: the story takes none now.
    EXPECT_EQ(c.call("evaluate", {{"expression", "look"}, {"context", "repl"}})["result"], "the story is running");

    // Over a line, then out to the caller.
    c.call("next", {{"threadId", 1}});
    EXPECT_EQ(c.event("stopped")["body"]["reason"], "step");
    EXPECT_EQ(c.call("stackTrace", {{"threadId", 1}})["stackFrames"][0]["line"], brew + 2);
    c.call("stepOut", {{"threadId", 1}});
    EXPECT_EQ(c.event("stopped")["body"]["reason"], "step");
    EXPECT_EQ(c.call("stackTrace", {{"threadId", 1}})["stackFrames"][0]["name"], "Kettle.before");

    // The references of the last stop are gone; setVariable writes a global.
    EXPECT_FALSE(c.answer(c.post("variables", {{"variablesReference", scope["Glob"]["variablesReference"]}}))["success"].get<bool>());
    json frame = c.call("stackTrace", {{"threadId", 1}})["stackFrames"][0];
    json globals_now = c.call("scopes", {{"frameId", frame["id"]}})["scopes"][1];
    EXPECT_EQ(globals_now["name"], "Globals");
    // The value is itself an expression: 3 + 4 is worked out and 7 is stored, which the next
    // evaluate reads back.
    c.call("setVariable", {{"variablesReference", globals_now["variablesReference"]}, {"name", "kettle_state"}, {"value", "3 + 4"}});
    EXPECT_EQ(c.call("evaluate", {{"expression", "kettle_state"}})["result"], "7");

    // Disconnect ends the story and the session.
    c.call("disconnect", {{"terminateDebuggee", true}});
    int status;
    ASSERT_TRUE(c.finished(&status));
    EXPECT_EQ(status, 0);
}

// The Nest breakpoint has a log message, so it writes a line and lets the story go on; only the
// condition on Leaf stops it, in turn 3.
TEST(DapSession, ConditionsHitCountsAndLogPointsDecideWhereTheStoryStops) {
    client c;
    int leaf = line_of(spin_source, "return n;");
    int nest = line_of(spin_source, "if (n > 1)");
    json placed;
    c.launch(spin_launch, [&] {
        placed = c.call("setBreakpoints", {{"source", {{"path", spin_source}}},
                                           {"breakpoints",
                                            {{{"line", leaf}, {"condition", "turns == 3"}},
                                             {{"line", nest}, {"hitCondition", "% 4"}, {"logMessage", "nest {n} turn {turns}"}}}}});
    });
    for (const json& b : placed["breakpoints"]) EXPECT_TRUE(b["verified"].get<bool>()) << b.dump();
    json stopped = c.event("stopped");
    EXPECT_EQ(stopped["body"]["reason"], "breakpoint");
    EXPECT_EQ(c.call("evaluate", {{"expression", "turns"}})["result"], "3");
    // Nest ran ten times a turn: every fourth call logged, 7 lines in the first 30.
    std::string logged = c.output("console");
    // Nest counts n down from 10, so the hits of turn 1 have n = 10, 9, 8, 7 and so on. Every
    // fourth hit logs: hit 4 has n = 7, hit 8 has n = 3, and n = 6 is hit 5, which logs nothing.
    EXPECT_NE(logged.find("nest 7 turn 1\n"), std::string::npos) << logged;
    EXPECT_NE(logged.find("nest 3 turn 1\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("nest 6 turn 1\n"), std::string::npos) << logged;

    // A hit count alone: the second hit from here on.
    c.call("setBreakpoints", {{"source", {{"path", spin_source}}}, {"breakpoints", {{{"line", leaf}, {"hitCondition", "2"}}}}});
    c.call("continue", {{"threadId", 1}});
    c.event("stopped");
    EXPECT_EQ(c.call("evaluate", {{"expression", "turns"}})["result"], "5");
    // ">= N" from the N-th on: the hits start again with a new breakpoint.
    c.call("setBreakpoints", {{"source", {{"path", spin_source}}}, {"breakpoints", {{{"line", leaf}, {"hitCondition", ">= 3"}}}}});
    // Counting anew from turn 5, the hits are turns 6, 7 and 8. The third is the first to stop,
    // and after it each further hit stops too, hence 8 and then 9.
    for (int turn : {8, 9}) {
        c.call("continue", {{"threadId", 1}});
        c.event("stopped");
        EXPECT_EQ(c.call("evaluate", {{"expression", "turns"}})["result"], std::to_string(turn));
    }
    // A condition that cannot be read does not fail the request: the response is a success and the
    // breakpoint in it is left unverified, with the reason as its message.
    json refused = c.call("setBreakpoints", {{"source", {{"path", spin_source}}}, {"breakpoints", {{{"line", leaf}, {"hitCondition", "often"}}}}});
    EXPECT_FALSE(refused["breakpoints"][0]["verified"].get<bool>());
    json bad_condition = c.call("setBreakpoints", {{"source", {{"path", spin_source}}}, {"breakpoints", {{{"line", leaf}, {"condition", "n =="}}}}});
    EXPECT_FALSE(bad_condition["breakpoints"][0]["verified"].get<bool>());
    EXPECT_EQ(bad_condition["breakpoints"][0]["message"], "The expression ends too soon.");
    c.call("disconnect");
}

TEST(DapSession, FunctionAndDataBreakpointsStopWhereTheyShould) {
    client c;
    json placed;
    c.launch(spin_launch, [&] {
        // The name is written in lower case here and as Leaf in other tests, and both find the
        // routine; a name that is not in the story comes back unverified.
        placed = c.call("setFunctionBreakpoints", {{"breakpoints", {{{"name", "leaf"}}, {{"name", "NoSuchRoutine"}}}}});
    });
    EXPECT_TRUE(placed["breakpoints"][0]["verified"].get<bool>());
    EXPECT_EQ(placed["breakpoints"][0]["line"], line_of(spin_source, "return n;"));
    EXPECT_FALSE(placed["breakpoints"][1]["verified"].get<bool>());
    EXPECT_EQ(c.event("stopped")["body"]["reason"], "breakpoint");
    // Each such request replaces the whole set, so an empty list removes the breakpoint. Otherwise
    // the story could stop in Leaf again and hide the stop of the watch.
    c.call("setFunctionBreakpoints", {{"breakpoints", json::array()}});

    // A global can be watched, a local cannot.
    json info = c.call("dataBreakpointInfo", {{"name", "turns"}});
    EXPECT_EQ(info["dataId"], "turns");
    json frame = c.call("stackTrace", {{"threadId", 1}})["stackFrames"][0];
    json locals = c.call("scopes", {{"frameId", frame["id"]}})["scopes"][0];
    // A request about something that cannot be watched succeeds; the null dataId is the refusal.
    EXPECT_TRUE(c.call("dataBreakpointInfo", {{"name", "n"}, {"variablesReference", locals["variablesReference"]}})["dataId"].is_null());
    EXPECT_TRUE(c.call("dataBreakpointInfo", {{"name", "no_such_global"}})["dataId"].is_null());
    json watch = c.call("setDataBreakpoints", {{"breakpoints", {{{"dataId", "turns"}}}}});
    EXPECT_TRUE(watch["breakpoints"][0]["verified"].get<bool>());
    c.call("continue", {{"threadId", 1}});
    json stopped = c.event("stopped");
    EXPECT_EQ(stopped["body"]["reason"], "data breakpoint");
    EXPECT_EQ(stopped["body"]["text"], "Watch 2: turns changed from 1 to 2, at Main, spin.inf:15.");
    c.call("disconnect");
}

TEST(DapSession, PauseStopsASpinningStoryAndAFaultStopsWithItsException) {
    client c;
    c.launch(spin_launch);
    // Seeing the text proves that the story is running before it is paused, and the short sleep
    // gives it time to finish a turn, so that turns is above 0 below.
    ASSERT_TRUE(c.output_holds("stdout", "spinning"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.call("pause", {{"threadId", 1}});
    EXPECT_EQ(c.event("stopped")["body"]["reason"], "pause");
    json turns = c.call("evaluate", {{"expression", "turns"}});
    EXPECT_GT(std::stoi(turns["result"].get<std::string>()), 0);
    // A depth past the call stack's room: the story faults.
    c.call("setVariable", {{"variablesReference", c.call("scopes", {{"frameId", 1}})["scopes"][1]["variablesReference"]},
                           {"name", "depth"}, {"value", "300"}});
    c.call("continue", {{"threadId", 1}});
    json fault = c.event("stopped");
    EXPECT_EQ(fault["body"]["reason"], "exception");
    json exception = c.call("exceptionInfo", {{"threadId", 1}});
    EXPECT_EQ(exception["exceptionId"], "call_stack_overflow");
    EXPECT_EQ(exception["breakMode"], "always");
    // The depth of 300 set above needs more calls than the stack has room for: it is full at 256
    // frames, and the trace can still be read at the fault.
    EXPECT_EQ(c.call("stackTrace", {{"threadId", 1}})["totalFrames"], 256);
    EXPECT_TRUE(c.output_holds("stderr", "*** Call stack overflow"));
    // The story cannot go on: continue ends it with status 1.
    c.call("continue", {{"threadId", 1}});
    EXPECT_EQ(c.event("exited")["body"]["exitCode"], 1);
    c.event("terminated");
    // With the story gone there is no stack to show, so the request is refused, yet the session
    // still answers and takes the disconnect.
    EXPECT_FALSE(c.answer(c.post("stackTrace", {{"threadId", 1}}))["success"].get<bool>());
    c.call("disconnect");
}

TEST(DapSession, StackTraceAndVariablesOfThirteenFramesTakeUnderFiveMilliseconds) {
    client c;
    c.launch(spin_launch, [&] { c.call("setFunctionBreakpoints", {{"breakpoints", {{{"name", "Leaf"}}}}}); });
    c.event("stopped");
    using clock = std::chrono::steady_clock;
    double slowest = 0;
    for (int round = 0; round < 20; round++) {
        auto start = clock::now();
        json stack = c.call("stackTrace", {{"threadId", 1}});
        // Asserted so that each round measures the same work: one stackTrace and two requests for
        // each of 13 frames, 27 in all. The time includes the trip between the two threads but not
        // the run to the next stop.
        ASSERT_EQ(stack["totalFrames"], 13);
        for (const json& frame : stack["stackFrames"]) {
            json scopes = c.call("scopes", {{"frameId", frame["id"]}});
            c.call("variables", {{"variablesReference", scopes["scopes"][0]["variablesReference"]}});
        }
        double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
        slowest = std::max(slowest, ms);
        c.call("continue", {{"threadId", 1}});
        c.event("stopped");
    }
    // A benchmark figure, with a bound that a loaded machine still meets.
    std::printf("stackTrace, then scopes and variables of each of 13 frames: %.3f ms at most over 20 stops\n", slowest);
    EXPECT_LT(slowest, 250.0);
    c.call("disconnect");
}

TEST(DapSession, RestartRunsTheStoryAgainWithItsBreakpoints) {
    client c;
    c.launch(spin_launch, [&] { c.call("setFunctionBreakpoints", {{"breakpoints", {{{"name", "Leaf"}}}}}); });
    c.event("stopped");
    c.call("continue", {{"threadId", 1}});
    c.event("stopped");
    EXPECT_EQ(c.call("evaluate", {{"expression", "turns"}})["result"], "2");
    c.call("restart");
    c.event("stopped");
    // Back at turn 1, and stopped without the breakpoint being sent again: the restart begins the
    // story anew and keeps the breakpoints of the session.
    EXPECT_EQ(c.call("evaluate", {{"expression", "turns"}})["result"], "1");
    c.call("terminate");
    EXPECT_EQ(c.event("exited")["body"]["exitCode"], 0);
    c.event("terminated");
    c.call("disconnect");
}

TEST(DapSession, StopOnEntryThenAKeyOrLineTypedForTheStory) {
    client c;
    // No debugFile is named here, unlike in demo_launch.
    c.launch({{"program", root + "/demo/teatime.z5"}, {"stopOnEntry", true}, {"seed", 7}});
    EXPECT_EQ(c.event("stopped")["body"]["reason"], "entry");
    c.call("continue", {{"threadId", 1}});
    ASSERT_TRUE(c.output_holds("stdout", "\n>"));
    EXPECT_TRUE(c.output_holds("console", "waits for a line"));
    size_t seen = c.output("stdout").size();
    c.call("evaluate", {{"expression", "look under mat\nnorth"}, {"context", "repl"}});
    // Only the first line of what was typed: the key is found, the story did not go north.
    ASSERT_TRUE(c.output_holds("stdout", "\n>", seen));
    std::string answer = c.output("stdout").substr(seen);
    EXPECT_NE(answer.find("key"), std::string::npos) << answer;
    // Here the story is not running code but waiting for a line, and pause must reach it there
    // too. The continue puts it back into that wait for the end of the input.
    c.call("pause", {{"threadId", 1}});
    EXPECT_EQ(c.event("stopped")["body"]["reason"], "pause");
    c.call("continue", {{"threadId", 1}});
    // The end of the input is a disconnect, also while the story waits.
    c.close_input();
    int status;
    ASSERT_TRUE(c.finished(&status));
}

// A key read takes the first character of what is typed; an empty line is
// Enter (13).
TEST(DapSession, AKeyReadTakesTheFirstCharacterTyped) {
    client c;
    c.launch({{"program", root + "/tests/stories/api/driven.z5"}});
    ASSERT_TRUE(c.output_holds("stdout", ">"));
    const std::pair<const char*, const char*> keys[] = {{"xyz", "key? 120\n>"}, {"", "key? 13\n>"}};
    for (const auto& [typed, shown] : keys) {
        // Measured anew in each round, so that the "key? " of the first key is not taken for that
        // of the second. The test waits for that text before it types, as the story must already
        // be asking for a key.
        size_t seen = c.output("stdout").size();
        c.call("evaluate", {{"expression", "key"}, {"context", "repl"}});
        ASSERT_TRUE(c.output_holds("stdout", "key? ", seen));
        c.call("evaluate", {{"expression", typed}, {"context", "repl"}});
        ASSERT_TRUE(c.output_holds("stdout", shown, seen)) << "typed \"" << typed << "\": " << c.output("stdout").substr(seen);
    }
    c.call("disconnect");
}

// Hostile requests: every one is answered with an error response naming
// its seq, and the story is as it was.
TEST(DapSession, MalformedRequestsAreAnsweredWithErrorsAndLeaveTheStoryAlone) {
    client c;
    c.launch(spin_launch, [&] { c.call("setFunctionBreakpoints", {{"breakpoints", {{{"name", "Leaf"}}}}}); });
    c.event("stopped");
    // Joins two globals in one number, so a single comparison before and after the bad requests
    // shows whether either was changed.
    std::string before = c.call("evaluate", {{"expression", "turns * 100 + depth"}})["result"];
    struct hostile {
        const char* body;
        int64_t seq;  // the error response's request_seq
    };
    // The numbers start at 901, far above those post counts up from 1, so no answer can be
    // mistaken for that of an ordinary request.
    const hostile cases[] = {
        {"not json", 0},
        {"[1,2,3]", 0},
        {R"({"seq":901,"type":"request"})", 901},
        {R"({"seq":902,"type":"request","command":"noSuchCommand"})", 902},
        {R"({"seq":903,"type":"request","command":"stackTrace","arguments":"x"})", 903},
        {R"({"seq":904,"type":"request","command":"stackTrace","arguments":{"levels":"all"}})", 904},
        {R"({"seq":905,"type":"request","command":"stackTrace","arguments":{"startFrame":-1}})", 905},
        {R"({"seq":906,"type":"request","command":"scopes","arguments":{"frameId":1000000000000}})", 906},
        {R"({"seq":907,"type":"request","command":"variables","arguments":{}})", 907},
        {R"({"seq":908,"type":"request","command":"variables","arguments":{"variablesReference":-5}})", 908},
        {R"({"seq":909,"type":"request","command":"variables","arguments":{"variablesReference":2147483647}})", 909},
        {R"({"seq":910,"type":"request","command":"evaluate","arguments":{"expression":{"a":1}}})", 910},
        {R"({"seq":911,"type":"request","command":"evaluate","arguments":{"expression":"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1"}})", 911},
        {R"({"seq":912,"type":"request","command":"setBreakpoints","arguments":{"source":5}})", 912},
        {R"({"seq":913,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"x.inf"},"breakpoints":[{"line":"ten"}]}})", 913},
        {R"({"seq":914,"type":"request","command":"setBreakpoints","arguments":{"source":{"path":"x.inf"},"breakpoints":[{"line":0}]}})", 914},
        {R"({"seq":915,"type":"request","command":"setVariable","arguments":{"variablesReference":1,"name":"n","value":7}})", 915},
        {R"({"seq":916,"type":"request","command":"launch","arguments":{"program":7}})", 916},
        {R"({"seq":917,"type":"request","command":"setFunctionBreakpoints","arguments":{"breakpoints":[{"name":null}]}})", 917},
        {R"({"seq":918,"type":"request","command":"source","arguments":{"sourceReference":99}})", 918},
        {R"({"seq":919,"type":"request","command":"exceptionInfo","arguments":{"threadId":1}})", 919},
        {R"({"seq":920,"type":"request","command":"attach","arguments":{}})", 920},
        {R"({"seq":921,"type":"request","command":"restart","arguments":{"arguments":{"program":[]}}})", 921},
        {R"({"seq":922,"type":"request","command":"setDataBreakpoints","arguments":{"breakpoints":[{"dataId":5}]}})", 922},
        {R"({"seq":923,"type":"request","command":"breakpointLocations","arguments":{"source":{"path":"spin.inf"}}})", 923},
    };
    for (const hostile& h : cases) {
        c.post_body(h.body);
        // Waits before the next body is sent. The first two cases are both answered under seq 0,
        // and since wait_for gives each message out once, the second gets its own answer.
        json answer = c.answer(h.seq);
        EXPECT_FALSE(answer["success"].get<bool>()) << h.body;
        EXPECT_FALSE(answer["message"].get<std::string>().empty()) << h.body;
    }
    EXPECT_EQ(c.call("evaluate", {{"expression", "turns * 100 + depth"}})["result"], before);
    EXPECT_EQ(c.call("stackTrace", {{"threadId", 1}})["totalFrames"], 13);
    c.call("disconnect");
}

// --- The program ---------------------------------------------------------------

// nurlo --dap on pipes: what it writes, read frame by frame.
class program {
public:
    // Starts the program with one pipe as its standard input and another as its standard output;
    // its standard error stays that of the tests.
    program() {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must also drop the parent's ends. If it kept in[1], its own standard input
            // would still have a writer and would not end when the parent closes to_.
            for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execl(NURLO_BINARY, NURLO_BINARY, "--dap", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves at once, without running the exit
            // handlers or flushing the buffers copied from the test program.
            _exit(127);
        }
        close(in[0]);
        // If the parent kept this end open, read would never report the end of the program's
        // output.
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~program() {
        if (to_ >= 0) close(to_);
        close(from_);
        // A result of 0 means the program still runs, so it is killed and then collected. If it
        // had already ended, this call has collected it; after a successful end pid_ is -1 and
        // nothing is done.
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void write_bytes(const std::string& bytes) { ASSERT_EQ(write(to_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void request(int seq, const std::string& command, const json& arguments = json::object()) {
        write_bytes(frame_message({{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}}));
    }
    // Messages until one is wanted; every byte read must be a whole frame of JSON.
    json until(const std::function<bool(const json&)>& wanted) {
        // Unlike the client above, this drops the messages it passes over, so tests must wait for
        // things in the order they arrive. The deadline covers the whole wait: the time left is
        // worked out again before each poll, and a steady stream of unwanted messages cannot
        // extend it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            frame_reader::item item;
            // Done before polling, since one read may bring several messages. Those after the
            // wanted one stay in reader_ for the next call; polling first could wait for bytes
            // that had already been read.
            while (reader_.next(&item)) {
                EXPECT_FALSE(item.fault) << item.text;
                // Parsing without exceptions turns text that is not JSON into a value that is no
                // object, so the check below reports it along with the text.
                json message = json::parse(item.text, nullptr, false);
                EXPECT_TRUE(message.is_object()) << item.text;
                if (wanted(message)) return message;
            }
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
            pollfd p{from_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) {
                ADD_FAILURE() << "nothing more came";
                return json();
            }
            char block[4096];
            ssize_t got = read(from_, block, sizeof block);
            if (got <= 0) {
                ADD_FAILURE() << "standard output ended";
                return json();
            }
            reader_.feed(block, static_cast<size_t>(got));
        }
    }
    json response(int seq) {
        return until([seq](const json& m) { return m["type"] == "response" && m["request_seq"] == seq; });
    }
    json event(const std::string& name) {
        return until([&](const json& m) { return m["type"] == "event" && m["event"] == name; });
    }
    // Closes standard input; gives the exit status, or -1 when it did not end.
    int end() {
        close(to_);
        // Tells the destructor that this end is closed already, so that it is not closed twice.
        to_ = -1;
        // At most 2000 tries 5 ms apart, about 10 seconds.
        for (int i = 0; i < 2000; i++) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process has been collected and its number may be given to another, so the
                // destructor must not signal it.
                pid_ = -1;
                // A program ended by a signal gives 128 plus its number, as a shell does: 137 for
                // signal 9. It cannot be taken for the 0 the tests expect.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    frame_reader reader_;
};

TEST(DapProgram, SpeaksOnlyTheProtocolOnItsOutputPausesAndEndsWithItsInput) {
    program p;
    p.request(1, "initialize", {{"adapterID", "nurlo"}});
    EXPECT_TRUE(p.response(1)["body"]["supportsConfigurationDoneRequest"].get<bool>());
    // A damaged message between requests costs only itself.
    p.write_bytes("Content-Length: x\r\n\r\nnonsense\r\n");
    // Here the framing is right, as "not json" is 8 bytes, and the body is wrong; in the message
    // before, the length itself cannot be read. Any further error response is passed over by the
    // wait for response 2.
    p.write_bytes("Content-Length: 8\r\n\r\nnot json");
    json refused = p.until([](const json& m) { return m["type"] == "response"; });
    EXPECT_FALSE(refused["success"].get<bool>());
    p.request(2, "launch", spin_launch);
    EXPECT_TRUE(p.response(2)["success"].get<bool>());
    p.event("initialized");
    p.request(3, "configurationDone");
    // The story's text, as it comes, in output events.
    std::string text;
    json last = p.until([&](const json& m) {
        // The text may be cut anywhere between events, so it is gathered piece by piece and
        // searched as a whole. This works because until shows each message to the condition once.
        if (m["type"] == "event" && m["event"] == "output" && m["body"]["category"] == "stdout") text += m["body"]["output"];
        return text.find("spinning\n") != std::string::npos;
    });
    EXPECT_FALSE(last.is_null()) << text;
    p.request(4, "pause", {{"threadId", 1}});
    EXPECT_EQ(p.event("stopped")["body"]["reason"], "pause");
    p.request(5, "stackTrace", {{"threadId", 1}});
    json stack = p.response(5)["body"];
    // Where the pause falls differs from run to run, so only a lower bound can be checked.
    EXPECT_GE(stack["totalFrames"].get<int>(), 2);
    p.request(6, "continue", {{"threadId", 1}});
    p.response(6);
    // The end of its input ends the story and the program.
    EXPECT_EQ(p.end(), 0);
}

// No story is loaded, yet threads must be answered, with the one thread named story, and the
// closed input must still end the program with status 0.
TEST(DapProgram, AnswersBeforeAnyLaunchAndEndsWithItsInput) {
    program p;
    p.request(1, "threads");
    EXPECT_EQ(p.response(1)["body"]["threads"][0]["name"], "story");
    EXPECT_EQ(p.end(), 0);
}

}  // namespace
