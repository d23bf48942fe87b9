// The protocol's framing: "Content-Length: N" header lines, a blank line,
// then N bytes of JSON. Anything else that comes is dropped with a fault
// that says what it was, and the reader looks for the next header, so
// that one damaged message costs only itself.
#include <cctype>
#include <cstring>

#include "dap/dap.h"

namespace nurlo::core {

namespace {

// Turns a stream of bytes into whole messages, checks that a message is a usable request, and
// frames the answers. Bytes come in through feed in pieces of any size; parse cuts them into
// header lines and bodies and queues bodies and faults in items_, in the order they came, for next
// to hand out. What is half read stays in the reader's fields between calls, so a message may be
// split anywhere. read_request and frame_message keep no state and deal with one message at a
// time.
constexpr char length_name[] = "Content-Length:";

// A decimal length of at most 12 digits, blanks around it allowed.
bool read_length(const std::string& text, size_t* length) {
    size_t at = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    if (at == std::string::npos) return false;
    size_t value = 0;
    // Twelve digits stay below 10^12, so the sum in the loop cannot overflow a 64-bit size_t.
    // Blanks around the number do not count: " 42 " gives at 1 and end 2, two digits. A blank
    // between digits fails the digit test.
    if (end - at + 1 > 12) return false;
    for (size_t i = at; i <= end; i++) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + static_cast<size_t>(text[i] - '0');
    }
    *length = value;
    return true;
}

// A printable excerpt of dropped bytes for a fault's text.
std::string excerpt(const std::string& text) {
    std::string shown;
    for (size_t i = 0; i < text.size() && i < 40; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        shown += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
    }
    return text.size() > 40 ? shown + "..." : shown;
}

}  // namespace

void frame_reader::feed(const char* bytes, size_t size) {
    // at_ is 0 between calls, so the buffer holds just the unread start of a line or body, and the
    // new bytes continue it.
    buffer_.append(bytes, size);
    parse();
    // What was parsed goes; the rest moves to the front.
    buffer_.erase(0, at_);
    at_ = 0;
}

bool frame_reader::next(item* out) {
    if (items_.empty()) return false;
    *out = std::move(items_.front());
    items_.pop_front();
    return true;
}

void frame_reader::parse() {
    for (;;) {
        size_t left = buffer_.size() - at_;
        if (in_body_) {
            if (dropping_) {
                // A body over the limit is used up as it comes and not stored: with 10 bytes left
                // to drop and 4 at hand, at_ moves by 4, body_left_ falls to 6 and parse waits for
                // the next feed.
                size_t dropped = left < body_left_ ? left : body_left_;
                at_ += dropped;
                body_left_ -= dropped;
                if (body_left_ > 0) return;
                in_body_ = dropping_ = false;
                continue;
            }
            // A body is taken whole or not at all. A length of 0 gives an empty body at once,
            // which read_request then refuses as not JSON.
            if (left < body_left_) return;
            items_.push_back({false, buffer_.substr(at_, body_left_)});
            at_ += body_left_;
            in_body_ = false;
            continue;
        }
        size_t newline = buffer_.find('\n', at_);
        if (newline == std::string::npos) {
            // A line that never ends is dropped as it comes.
            if (left > header_line_limit) {
                // The fault is told once for the whole line; skipping_line_ stays set over later
                // calls until the line's newline comes.
                if (!skipping_line_) items_.push_back({true, "a header line longer than 1024 bytes, dropped"});
                skipping_line_ = true;
                at_ = buffer_.size();
            }
            return;
        }
        std::string line = buffer_.substr(at_, newline - at_);
        at_ = newline + 1;
        // This is the tail of a line already told of. It must not reach header_line, where an
        // empty tail would pass for the blank line that ends the headers.
        if (skipping_line_) {
            skipping_line_ = false;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An overlong line that is in the buffer together with its newline does not pass through
        // the check above, so it is measured here too.
        if (line.size() > header_line_limit) {
            items_.push_back({true, "a header line longer than 1024 bytes, dropped"});
            continue;
        }
        header_line(std::move(line));
    }
}

void frame_reader::header_line(std::string line) {
    if (line.empty()) {
        if (headers_ == 0) return;  // blank lines between messages
        // With bad_length_ set, the fault went out when the length was read, and a second one
        // would say nothing new.
        if (!have_length_ && !bad_length_) items_.push_back({true, "a message without Content-Length, dropped"});
        if (have_length_ && length_ > body_limit) {
            items_.push_back({true, "a message of " + std::to_string(length_) + " bytes, more than the 4 MB a message may have: skipped"});
            dropping_ = true;
        }
        // Without a usable length nothing tells where a body ends, so the reader stays with header
        // lines and judges what follows as such.
        in_body_ = have_length_;
        body_left_ = length_;
        have_length_ = bad_length_ = false;
        length_ = 0;
        headers_ = 0;
        return;
    }
    // A header glued to the end of bytes that were no message ("...}Content-Length: 9").
    size_t named = line.find(length_name);
    // For "}Content-Length: 9" named is 1: the brace is reported and cut off, and the rest counts
    // as the first header of a new message.
    if (named != std::string::npos && named > 0) {
        items_.push_back({true, "bytes outside any message, dropped: " + excerpt(line.substr(0, named))});
        line.erase(0, named);
        have_length_ = bad_length_ = false;
        headers_ = 0;
    }
    // The line over the limit is dropped with all that the headers before it said; the next line
    // counts as the first again.
    if (++headers_ > header_count_limit) {
        items_.push_back({true, "more than 16 header lines, dropped"});
        have_length_ = bad_length_ = false;
        headers_ = 0;
        return;
    }
    if (line.compare(0, sizeof length_name - 1, length_name) == 0) {
        size_t length;
        if (!read_length(line.substr(sizeof length_name - 1), &length)) {
            items_.push_back({true, "a Content-Length that is not a number: " + excerpt(line)});
            bad_length_ = true;
            have_length_ = false;
            return;
        }
        have_length_ = true;
        length_ = length;
        return;
    }
    size_t colon = line.find(':');
    bool header = colon != std::string::npos && colon > 0;
    for (size_t i = 0; header && i < colon; i++) {
        char c = line[i];
        // The first character that is no letter, digit, - or _ ends the loop with header false:
        // {"seq":1 has a colon, but fails at its brace.
        header = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    }
    if (!header) {
        items_.push_back({true, "bytes outside any message, dropped: " + excerpt(line)});
        headers_ = 0;
        have_length_ = bad_length_ = false;
    }
    // Any other header (Content-Type) says nothing the reader needs.
}

// The replace handler writes U+FFFD for bytes that are not valid UTF-8, where dump would throw by
// default.
std::string json_text(const json& message) { return message.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string frame_message(const json& message) {
    std::string body = json_text(message);
    // The length counts bytes, not characters, so it is taken from the finished text.
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool read_request(const std::string& body, json* request, std::string* reason, int64_t* seq, std::string* command) {
    *seq = 0;
    command->clear();
    json message = json::parse(body, nullptr, false);
    if (message.is_discarded()) return *reason = "the message is not JSON", false;
    if (!message.is_object()) return *reason = "the message is not a JSON object", false;
    // seq and command are read before the checks that follow, so that a refusal for another cause
    // can still name the request it answers. What is absent or of the wrong type leaves 0 or an
    // empty string.
    auto seq_field = message.find("seq");
    if (seq_field != message.end() && seq_field->is_number_integer()) *seq = seq_field->get<int64_t>();
    auto command_field = message.find("command");
    if (command_field != message.end() && command_field->is_string()) *command = command_field->get<std::string>();
    auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return *reason = "the message has no type", false;
    if (*type != "request") return *reason = "the adapter takes requests only, not a message of type " + json_text(*type), false;
    if (seq_field == message.end() || !seq_field->is_number_integer()) return *reason = "the request has no seq number", false;
    if (command_field == message.end() || !command_field->is_string()) return *reason = "the request has no command", false;
    auto arguments = message.find("arguments");
    if (arguments != message.end() && !arguments->is_object()) return *reason = "the request's arguments are not an object", false;
    *request = std::move(message);
    return true;
}

}  // namespace nurlo::core
