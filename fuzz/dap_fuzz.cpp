// The debug adapter's protocol handler: hostile bytes, framed or not, fed
// to a session on the demo after it has launched and waits for a line.
// The first byte chooses how the rest arrives: framed as it is, as one
// body per line (unframed JSON), or a line at a time wrapped in a frame
// with a seq the harness counts. Every body the session takes must be
// answered by exactly one response, and nothing may crash or hang.
//
// A launch or restart from the input runs the demo again with the input's
// seed and stopOnEntry only: options that write files (a transcript, a
// log, a profile) and paths outside the sandbox are not the fuzzer's.
#include <cstdlib>
#include <deque>

#include "dap/dap.h"
#include "harness.h"

using namespace nurlo_fuzz;
using nurlo::core::dap_channel;
using nurlo::core::dap_session;
using nurlo::core::frame_reader;
using nurlo::core::json;

namespace {

class fuzz_channel : public dap_channel {
public:
    std::deque<frame_reader::item> items;
    size_t taken = 0;      // bodies the session took
    size_t responses = 0;
    bool next(frame_reader::item* out, bool) override {
        if (items.empty()) return false;
        *out = std::move(items.front());
        items.pop_front();
        if (!out->fault) taken++;
        return true;
    }
    bool input_ended() override { return items.empty(); }
    void send(const json& message) override {
        // Every message must be one the framing can write.
        (void)nurlo::core::frame_message(message);
        if (message["type"] == "response") responses++;
    }
};

json sandboxed_launch(const json& given) {
    json launch = {{"program", sandbox_path("story")}, {"debugFile", sandbox_path("story.dbg")}};
    if (given.is_object()) {
        for (const char* key : {"seed", "stopOnEntry"}) {
            if (given.contains(key)) launch[key] = given[key];
        }
    }
    return launch;
}

// A launch's or restart's arguments, made the sandbox's.
std::string confined(const std::string& body) {
    json request = json::parse(body, nullptr, false);
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string()) return body;
    std::string command = request["command"];
    if (command != "launch" && command != "restart") return body;
    if (!request.contains("arguments") || !request["arguments"].is_object()) return body;
    json& arguments = request["arguments"];
    if (command == "launch") arguments = sandboxed_launch(arguments);
    else if (arguments.contains("arguments")) arguments["arguments"] = sandboxed_launch(arguments["arguments"]);
    return nurlo::core::json_text(request);
}

void add_body(fuzz_channel& channel, const std::string& body) { channel.items.push_back({false, confined(body)}); }

std::string request(int seq, const char* command, const json& arguments) {
    return nurlo::core::json_text({{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", arguments}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const std::vector<uint8_t> story = read_whole_file(source_path("demo/teatime.z5"));
    static const std::vector<uint8_t> debugging = read_whole_file(source_path("demo/teatime.dbg"));
    static const std::vector<uint8_t> source = read_whole_file(source_path("demo/teatime.inf"));
    clear_sandbox();
    put_file("story", story);
    put_file("story.dbg", debugging);
    put_file("teatime.inf", source);

    fuzz_channel channel;
    add_body(channel, request(1, "initialize", {{"adapterID", "fuzz"}}));
    add_body(channel, request(2, "launch", json::object()));
    add_body(channel, request(3, "setBreakpoints", {{"source", {{"path", sandbox_path("teatime.inf")}}}, {"breakpoints", {{{"line", 320}}}}}));
    add_body(channel, request(4, "configurationDone", json::object()));
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        frame_reader reader;
        reader.feed(rest.data(), rest.size());
        frame_reader::item item;
        while (reader.next(&item)) {
            if (item.fault) channel.items.push_back(item);
            else add_body(channel, item.text);
        }
        break;
    }
    case 1:
    case 2:
        for (size_t at = 0; at <= rest.size();) {
            size_t end = rest.find('\n', at);
            if (end == std::string::npos) end = rest.size();
            std::string line = rest.substr(at, end - at);
            // Mode 2: a request around the line's text, taken as a typed line or an expression.
            if (data[0] % 3 == 2) line = request(static_cast<int>(at) + 10, "evaluate", {{"expression", line}, {"context", at % 2 ? "repl" : "watch"}});
            add_body(channel, line);
            at = end + 1;
        }
        break;
    }
    {
        dap_session session(channel);
        session.set_run_budget(5000000);
        session.run();
    }
    // A request the session took and did not answer is a fault of the adapter.
    if (channel.responses != channel.taken) {
        std::fprintf(stderr, "fuzz_dap: %zu requests taken, %zu responses\n", channel.taken, channel.responses);
        std::abort();
    }
    return 0;
}
