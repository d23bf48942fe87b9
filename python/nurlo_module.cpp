// The nurlo module's compiled part, nurlo._nurlo: the library's stories
// and machines for Python (python/nurlo/__init__.py takes every name).
//
// Every call that runs a machine lets go of the interpreter lock, so that
// threads step different machines at once. Every error comes back as
// nurlo.Error or one of its kinds, never as the end of the process.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <initializer_list>
#include <limits>
#include <utility>
#include <string>
#include <vector>

#include "nurlo/nurlo.h"

namespace py = pybind11;

namespace {

// The module's exception types, made once at import and kept for the
// process's life (no destructor runs after the interpreter has gone).
struct error_types {
    // Plain handles count no references, so the one reference that new_error leaves in each is
    // never given back. PYBIND11_MODULE fills all four before it registers translate, which reads
    // them.
    py::handle error, story_fault, budget_exceeded, bad_snapshot;
};
error_types errors;

// An error the library cannot return: a call stopped at its budget. Raised
// as nurlo.BudgetExceeded with the call's result (resume goes on).
struct budget_stop {
    // Moved in by run_unlocked. translate chooses the message by its state (output_limit or
    // budget) and hands the whole result to Python as the exception's .result.
    nurlo::result partial;
};

// Being noreturn, it may end a function that returns a value, as in waiting_named and line_bytes,
// without a return after it. What it throws reaches Python as nurlo.Error by way of translate.
[[noreturn]] void fail(const std::string& message) { throw nurlo::error(message); }

const char* type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

// The text a machine printed: ASCII, or UTF-8 with the utf8 option. Any
// other byte survives as a lone surrogate, so text.encode("utf-8",
// "surrogateescape") gives the bytes back.
py::str decoded(const std::string& bytes) {
    // With surrogateescape a byte that is no valid UTF-8 does not fail the call: a lone 0xFF, for
    // example, becomes U+DCFF. The size is passed on its own, so a zero byte in the text does not
    // cut it short.
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
    // A null return has a Python exception pending already; error_already_set picks that one up
    // rather than making another.
    if (!text) throw py::error_already_set();
    // The decoder returns a new reference. Stealing it hands that reference to the py::str;
    // borrowing would add a second one that nobody releases.
    return py::reinterpret_steal<py::str>(text);
}

// These spellings are what Python sees and also what a pickled Result carries, with waiting_named
// reading them back. A changed name would make older pickles fail, and a new state needs both a
// case here and a place in waiting_named's list.
const char* waiting_name(nurlo::waiting w) {
    switch (w) {
    case nurlo::waiting::line: return "line";
    case nurlo::waiting::key: return "key";
    case nurlo::waiting::finished: return "finished";
    case nurlo::waiting::budget_exhausted: return "budget";
    case nurlo::waiting::output_limit: return "output_limit";
    }
    // Reached only by a value that is none of the cases above.
    return "line";
}

nurlo::waiting waiting_named(const std::string& name) {
    // Searches by waiting_name itself, so the spellings stand in one place: "budget" matches on
    // the fourth try and gives budget_exhausted. An unknown name leaves the loop and is refused.
    for (nurlo::waiting w : {nurlo::waiting::line, nurlo::waiting::key, nurlo::waiting::finished,
                             nurlo::waiting::budget_exhausted, nurlo::waiting::output_limit}) {
        if (name == waiting_name(w)) return w;
    }
    fail("Result: no such state as '" + name + "'");
}

// The bytes of a bytes-like value, copied, so that they stay put while
// the lock is released; a buffer that is not one run of bytes is refused.
template <typename Bytes>
Bytes buffer_copy(py::handle value, const char* call) {
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous run of plain bytes. A view with steps, such as
    // memoryview(b)[::2], cannot give that and fails here.
    if (PyObject_GetBuffer(value.ptr(), &view, PyBUF_SIMPLE) != 0) {
        // Python's own exception is dropped before a nurlo::error takes its place; otherwise it
        // would still be pending while translate calls into Python to build the new one.
        PyErr_Clear();
        fail(std::string(call) + ": the bytes are not one contiguous run");
    }
    const auto* start = static_cast<const char*>(view.buf);
    // Copied before the release, since view.buf may be used only until PyBuffer_Release. A
    // zero-length view gives an empty copy.
    Bytes copy(start, start + view.len);
    PyBuffer_Release(&view);
    return copy;
}

// A line as bytes: a str is encoded as UTF-8, bytes-like values are taken
// as they are.
std::string line_bytes(py::handle line, const char* call) {
    if (PyUnicode_Check(line.ptr())) {
        Py_ssize_t size = 0;
        // The pointer is into a buffer that the str object itself keeps, so the bytes are copied
        // out below before the caller releases the lock. The explicit size lets a zero character
        // inside the line through to the machine.
        const char* bytes = PyUnicode_AsUTF8AndSize(line.ptr(), &size);
        if (!bytes) {
            PyErr_Clear();
            fail(std::string(call) + ": the line is not text that UTF-8 can carry");
        }
        return std::string(bytes, static_cast<size_t>(size));
    }
    if (PyObject_CheckBuffer(line.ptr())) return buffer_copy<std::string>(line, call);
    fail(std::string(call) + ": a line is str or bytes, not " + type_name(line));
}

// A whole number that fits in T and is at least 0 (None: 0 where allowed).
template <typename T>
T count_value(py::handle value, const char* what, bool none_is_zero) {
    // The callers that allow None use it for "no limit" or "no wrapping", which the options hold
    // as 0.
    if (none_is_zero && value.is_none()) return 0;
    // bool is a subclass of int in Python, so PyLong_Check alone would let True through as 1.
    if (!PyLong_Check(value.ptr()) || PyBool_Check(value.ptr())) {
        fail(std::string(what) + " is a whole number, not " + type_name(value));
    }
    int overflow = 0;
    // On overflow this returns -1, sets the flag to the sign of the number and raises nothing. So
    // n means something only while overflow is 0, which the two tests below observe.
    long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && n < 0)) fail(std::string(what) + " is below 0");
    // The sign is settled by now, so the cast to unsigned keeps the value. With a 32-bit unsigned
    // as T, 4294967295 passes and 4294967296 is refused; for uint64_t the ceiling is that of long
    // long, 2^63-1, as anything higher has set overflow.
    if (overflow > 0 || static_cast<unsigned long long>(n) > std::numeric_limits<T>::max()) {
        fail(std::string(what) + " is too large");
    }
    return static_cast<T>(n);
}

bool flag_value(py::handle value, const char* what) {
    // Strict on purpose of type, not of truth: 1, 0 and None are refused rather than read as true
    // or false.
    if (!PyBool_Check(value.ptr())) fail(std::string(what) + " is True or False, not " + type_name(value));
    // Python has a single True object, so comparing pointers is enough once the type is checked.
    return value.ptr() == Py_True;
}

std::string path_value(py::handle value, const char* what) {
    // The empty string is how the options hold a path that is not set; options_dict turns it back
    // into None.
    if (value.is_none()) return "";
    std::string path;
    try {
        // os.fsdecode takes str, bytes and os.PathLike alike and raises TypeError for the rest,
        // which the catch below turns into a message that names the option.
        path = py::str(py::module_::import("os").attr("fsdecode")(value));
    } catch (const py::error_already_set&) {
        fail(std::string(what) + " is a path, not " + type_name(value));
    }
    // A C string ends at its first zero byte, so a file call given such a path would open a
    // shorter one than the caller named.
    if (path.find('\0') != std::string::npos) fail(std::string(what) + ": a path holds no byte 0");
    return path;
}

// Set on the thread whose call a signal's handler raised an exception in
// (KeyboardInterrupt for Ctrl-C), which waits in its thread state.
thread_local bool signal_raised = false;

// Between slices of a long call (about a million instructions): the lock
// is taken back for a moment so that the signal handlers run. An exception
// from one stops the call where it is, resumable.
bool signals_raised() {
    // Called from inside a run, where the lock has been let go by run_unlocked or another
    // gil_scoped_release. Python's signal functions must not be called without it; it is let go
    // again on return.
    py::gil_scoped_acquire locked;
    // Handlers run only on Python's main thread. On another thread this does nothing and returns
    // 0, so a run there goes on.
    if (PyErr_CheckSignals() == 0) return false;
    // The exception itself stays pending in this thread's state. The flag tells run_unlocked, on
    // the same thread, to raise it once the machine has stopped; returning true is what asks for
    // that stop.
    signal_raised = true;
    return true;
}

// The machine's options from Machine's keywords; an unknown keyword is
// refused with the list of those there are.
nurlo::options options_from(const py::kwargs& given) {
    nurlo::options o;
    // Set whatever the keywords say, and no keyword itself: options_dict leaves it out, and a
    // machine rebuilt from a pickle gets it here again, since its options come through this
    // function too.
    o.interrupted = signals_raised;
    // The order of the keywords does not matter, and the first bad one throws. Nothing has been
    // made yet at that point, so there is nothing to undo.
    for (auto [key, value] : given) {
        std::string name = py::str(key);
        // The start of the messages that the value functions compose: seed=-1 gives "Machine: seed
        // is below 0".
        std::string what = "Machine: " + name;
        // Of the numbers, seed alone refuses None; for the other three None is stored as 0.
        if (name == "seed") o.seed = count_value<unsigned>(value, what.c_str(), false);
        else if (name == "budget") o.budget = count_value<uint64_t>(value, what.c_str(), true);
        else if (name == "output_limit") o.output_limit = count_value<uint64_t>(value, what.c_str(), true);
        else if (name == "columns") o.columns = count_value<unsigned>(value, what.c_str(), true);
        else if (name == "undo") o.undo = flag_value(value, what.c_str());
        else if (name == "score_notification") o.score_notification = flag_value(value, what.c_str());
        else if (name == "tandy") o.tandy = flag_value(value, what.c_str());
        else if (name == "question_marks") o.question_marks = flag_value(value, what.c_str());
        else if (name == "utf8") o.utf8 = flag_value(value, what.c_str());
        else if (name == "aux_file") o.aux_file = path_value(value, what.c_str());
        else if (name == "save_directory") o.save_directory = path_value(value, what.c_str());
        else if (name == "debug_file") o.debug_file = path_value(value, what.c_str());
        else {
            fail("Machine: no option '" + name +
                 "' (seed, budget, output_limit, columns, undo, score_notification, tandy, question_marks, utf8, aux_file, "
                 "save_directory, debug_file)");
        }
    }
    return o;
}

// Runs a call on the machine without the interpreter lock; a stop at a
// limit becomes a budget_stop, and a signal's exception is raised with the
// machine stopped between instructions (resume goes on).
template <typename Call>
nurlo::result run_unlocked(Call call) {
    // The call given must touch no Python object, as it runs without the lock. The callers
    // therefore look up the machine and turn their arguments into C++ values first, and let the
    // lambda use only those.
    nurlo::result r;
    {
        // The inner block takes the lock back before anything below builds or raises a Python
        // exception. If the call throws, leaving the block takes it back as well, so translate
        // runs with the lock held.
        py::gil_scoped_release unlocked;
        r = call();
    }
    // Tested before the limits: with an exception pending, that one has to be raised, whatever
    // state the stopped call reports.
    if (signal_raised) {
        // Cleared before the throw. Left set, it would make the next call on this thread raise
        // with no Python exception pending.
        signal_raised = false;
        throw py::error_already_set();
    }
    // Both limits leave Python by an exception, so a Result returned from start, step, key or
    // resume is in neither of these two states.
    if (r.state == nurlo::waiting::budget_exhausted || r.state == nurlo::waiting::output_limit) {
        throw budget_stop{std::move(r)};
    }
    return r;
}

// Bytes that stay put while the lock is released: a bytes object's own,
// anything else copied first.
struct snapshot_bytes {
    // Stays empty for a bytes object, which data then points into directly.
    std::vector<uint8_t> copy;
    // Points into the Python object or into copy, and neither is kept alive by it. The object must
    // outlive this struct, which a call's own argument does. The struct is used where it is made:
    // a duplicate's pointer would still lead into the first one's vector.
    const uint8_t* data = nullptr;
    size_t size = 0;

    snapshot_bytes(py::handle value, const char* call) {
        // A bytes object never changes, so its storage can be read while other threads run Python.
        // A bytearray may be resized or written meanwhile, which is why it takes the copying path
        // below.
        if (PyBytes_Check(value.ptr())) {
            data = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(value.ptr()));
            size = static_cast<size_t>(PyBytes_GET_SIZE(value.ptr()));
            return;
        }
        if (!PyObject_CheckBuffer(value.ptr())) {
            fail(std::string(call) + ": a snapshot is bytes, not " + type_name(value));
        }
        copy = buffer_copy<std::vector<uint8_t>>(value, call);
        data = copy.data();
        size = copy.size();
    }
    // Gives bytes that the caller owns, so it may be called on a temporary, as changes_since and
    // the two action calls do. An empty copy means either a bytes object or an empty buffer; the
    // range from data to data + size is right for both.
    std::vector<uint8_t> vector() const { return copy.empty() ? std::vector<uint8_t>(data, data + size) : copy; }
};

py::bytes as_bytes(const std::vector<uint8_t>& v) {
    // Builds a Python object, so the lock must be held. The bytes are copied, and the vector may
    // go afterwards.
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

nurlo::story story_from(py::handle source) {
    // These three types are taken as the image itself and anything else as a path. A path given as
    // bytes would thus be parsed as a story, though os.fsdecode would accept it.
    if (PyBytes_Check(source.ptr()) || PyByteArray_Check(source.ptr()) || PyMemoryView_Check(source.ptr())) {
        snapshot_bytes b(source, "Story");
        // Declared after b, so the lock is back before b goes. The story is a C++ value until
        // pybind11 converts it, after this function has returned.
        py::gil_scoped_release unlocked;
        return nurlo::story::from_bytes(b.data, b.size);
    }
    // The second argument opens the message: Story(5) gives "Story: the story is a path, not int".
    std::string path = path_value(source, "Story: the story");
    py::gil_scoped_release unlocked;
    return nurlo::story::from_file(path);
}

std::string result_repr(const nurlo::result& r) {
    // Python's repr escapes lone surrogates, so the text converts to a std::string even where the
    // story printed bytes that are no UTF-8.
    std::string text = py::repr(decoded(r.text));
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    std::string s = "Result(waiting='" + std::string(waiting_name(r.state)) + "', instructions=" +
                    std::to_string(r.instructions) + ", text=" + text;
    // The error text and the exit status appear only where they tell something: a non-empty text,
    // a finished story.
    if (!r.errors.empty()) s += ", errors=" + std::string(py::repr(decoded(r.errors)));
    if (r.state == nurlo::waiting::finished) s += ", exit_status=" + std::to_string(r.exit_status);
    return s + ")";
}

// Raises an exception of the type with the message, the call's result as
// its .result where there is one, and the other fields given.
void raise_with(py::handle type, const char* message, const nurlo::result* partial,
                std::initializer_list<std::pair<const char*, py::object>> fields = {}) {
    py::object e = type(message);
    // Set even where there is no result, so that a handler can read .result on each of these
    // exceptions without testing for the attribute. The cast copies the result, which would
    // otherwise go with the C++ exception.
    e.attr("result") = partial ? py::cast(*partial) : py::none();
    for (const auto& [name, value] : fields) e.attr(name) = value;
    // PyErr_SetObject takes a reference of its own, so e may let go of its one at the end.
    PyErr_SetObject(type.ptr(), e.ptr());
}

void translate(std::exception_ptr thrown) {
    // Rethrows the exception to sort it by type. The first clause that matches wins, so the narrow
    // kinds stand before nurlo::error and std::exception stands last; a broad clause moved up
    // would take over what the later ones handle.
    try {
        std::rethrow_exception(thrown);
    } catch (const budget_stop& stop) {
        // Carries the result of a call stopped at a limit, so what was printed up to the stop is
        // not lost to the caller.
        raise_with(errors.budget_exceeded,
                   stop.partial.state == nurlo::waiting::output_limit ? "output limit reached" : "budget exhausted",
                   &stop.partial);
    } catch (const nurlo::story_fault& fault) {
        raise_with(errors.story_fault, fault.what(), &fault.partial(),
                   {{"kind", py::str(nurlo::name_of(fault.kind()))}, {"pc", py::int_(fault.pc())}});
    } catch (const nurlo::bad_snapshot& bad) {
        raise_with(errors.bad_snapshot, bad.what(), nullptr);
    } catch (const nurlo::error& e) {
        raise_with(errors.error, e.what(), nullptr);
    } catch (const std::bad_alloc&) {
        // Set from a fixed text as Python's own MemoryError, without building an exception object
        // with fields while memory is short. This one is not a nurlo.Error.
        PyErr_SetString(PyExc_MemoryError, "not enough memory");
    } catch (const py::cast_error& e) {
        // pybind11's cast_error is itself a builtin_exception. The clause for those would
        // otherwise pass it on, and Python would see a RuntimeError instead of nurlo.Error.
        raise_with(errors.error, e.what(), nullptr);
    } catch (const py::error_already_set&) {
        // Thrown again for pybind11's own translator, which restores the Python exception as it
        // was. A KeyboardInterrupt from run_unlocked comes out this way, as does an error raised
        // while iterating over a caller's list.
        throw;
    } catch (const py::builtin_exception&) {
        // Keeps TypeError and IndexError what they are. ObjectTable depends on it: Python's loop
        // over an object with only __getitem__ ends at IndexError and at no other exception.
        throw;
    } catch (const std::exception& e) {
        raise_with(errors.error, e.what(), nullptr);
    }
}

// The machine or story behind self. An object that Python made with
// __new__ alone holds no C++ value yet (pybind11 would hand over
// unconstructed memory): it is refused, as is a self of another type.
template <typename T>
bool holds_value(py::handle self) {
    // Must come first: the cast below reads the object as a pybind11 instance, which an object of
    // another type need not be.
    if (!py::isinstance<T>(self)) return false;
    auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
    // The false asks for an empty answer rather than an exception where the type is not found.
    py::detail::value_and_holder v = inst->get_value_and_holder(py::detail::get_type_info(typeid(T)), false);
    // __new__ allocates the instance and __init__ fills in the value and its holder, so both must
    // be there before the object counts as made.
    return v && v.holder_constructed();
}

template <typename T>
T& made(py::handle self, const char* type) {
    // Tested apart from holds_value, which would also say no, so that a wrong self and an
    // unfinished one get different messages.
    if (!py::isinstance<T>(self)) fail(std::string(type) + ": self is a " + type_name(self));
    if (!holds_value<T>(self)) fail(std::string(type) + ": made by __new__ without __init__");
    auto* inst = reinterpret_cast<py::detail::instance*>(self.ptr());
    // The reference leads into the Python object and does not keep it alive. It is good for the
    // length of a call, whose caller holds self.
    return *inst->get_value_and_holder(py::detail::get_type_info(typeid(T)), false).value_ptr<T>();
}

// The methods take self as a bare handle and come through here, rather than asking pybind11 for a
// nurlo::machine&, so that the checks in made run before any C++ value is touched.
nurlo::machine& machine_of(py::handle self) { return made<nurlo::machine>(self, "Machine"); }
nurlo::story& story_of(py::handle self) { return made<nurlo::story>(self, "Story"); }

// What objects() gives: the entries copied at the call, and the machine
// that the items' names and properties are read from.
struct object_table {
    // An owned reference, so the machine lives at least as long as a table taken from it.
    py::object machine;
    // In order of object number: object n is at index n - 1, on which table_entry relies.
    std::vector<nurlo::object_entry> entries;
};

const nurlo::object_entry& table_entry(const object_table& t, py::handle number) {
    int n = count_value<int>(number, "ObjectTable: the object number", false);
    // Object numbers count from 1, unlike the table's own indexes. In a table of 250, number 1 is
    // entries[0] and 250 is entries[249], while 0 and 251 are refused. A negative number was
    // stopped by count_value already, so the cast is sound.
    if (n < 1 || static_cast<size_t>(n) > t.entries.size()) {
        fail("ObjectTable: " + std::to_string(n) + " is not an object of the story (1-" +
             std::to_string(t.entries.size()) + ")");
    }
    return t.entries[static_cast<size_t>(n) - 1];
}

// Result, ActionResult and Object come from the module's calls only;
// Python cannot make an empty one.
template <typename T>
void made_by_calls_only(py::class_<T>& c, const char* type) {
    // Made once and copied into the function below, which outlives this call.
    std::string message = std::string("nurlo.") + type + " objects come from the module's calls";
    // Python calls __new__ with the class first and then whatever arguments were given; taking any
    // of them means the same message for every attempt. Objects that C++ hands to Python are
    // allocated without going through __new__, so the module's own calls still work.
    c.attr("__new__") = py::staticmethod(py::cpp_function([message](py::args, py::kwargs) -> py::object { fail(message); }));
}

nurlo::machine copy_of(py::handle self) {
    const nurlo::machine& mc = machine_of(self);
    // Only the copying runs unlocked. pybind11 wraps the returned machine in a Python object after
    // this function has ended and the lock is back.
    py::gil_scoped_release unlocked;
    return mc.copy();
}

// --- The story's world: facts as (value, basis) tuples ---
py::tuple found(const nurlo::found_object& o) {
    // Number 0 stands for no object and becomes None; the basis is given either way, so the tuple
    // has two items in both cases.
    return py::make_tuple(o.number ? py::object(py::int_(o.number)) : py::none(), o.basis);
}
// No None here: where nothing was found the first item is an empty list.
py::tuple found_list(const nurlo::found_objects& o) { return py::make_tuple(o.numbers, o.basis); }
const char* game_status_name(nurlo::game_status s) {
    // As with waiting_name, these words also go into a pickled Result and are read back by
    // game_status_named, so a new status belongs in both functions.
    switch (s) {
    case nurlo::game_status::playing: return "playing";
    case nurlo::game_status::died: return "died";
    case nurlo::game_status::won: return "won";
    case nurlo::game_status::finished: return "finished";
    }
    return "playing";
}

nurlo::game_status game_status_named(const std::string& name) {
    // The inverse of game_status_name, used where _make_result rebuilds a pickled Result. A word
    // it does not know is refused rather than taken for "playing".
    for (nurlo::game_status s : {nurlo::game_status::playing, nurlo::game_status::died, nurlo::game_status::won,
                                 nurlo::game_status::finished}) {
        if (name == game_status_name(s)) return s;
    }
    fail("Result: no such game state as '" + name + "'");
}

py::handle new_error(py::module_& m, const char* name, py::handle base, const char* doc) {
    // Named under nurlo and not under the compiled nurlo._nurlo, as that is where tracebacks and
    // pickle will look for the type.
    std::string full = std::string("nurlo.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, base.ptr(), nullptr);
    if (!type) throw py::error_already_set();
    m.add_object(name, py::handle(type));  // the module takes a reference, errors keeps the made one
    return type;
}

}  // namespace

// --- What python/env_module.cpp takes from here ---
namespace nurlo_python {
// The functions above are in an unnamed namespace and cannot be linked from another file, so these
// forward to them. env_module.cpp declares them by hand: a changed signature has to be changed
// there as well.
nurlo::options options_from_keywords(const py::kwargs& given) { return options_from(given); }
py::str text_of(const std::string& bytes) { return decoded(bytes); }
std::string line_of(py::handle line, const char* call) { return line_bytes(line, call); }
nurlo::machine& machine_in(py::handle self) { return machine_of(self); }
nurlo::story& story_in(py::handle self) { return story_of(self); }
const char* name_of_waiting(nurlo::waiting w) { return waiting_name(w); }
const char* name_of_status(nurlo::game_status s) { return game_status_name(s); }
void add_env_bindings(py::module_& m);
}  // namespace nurlo_python

// Runs at import, and its order counts. The exception types come before translate is registered,
// _make_result before the Python function that calls it, and Story and Machine before
// add_env_bindings, which looks both up in m by name.
PYBIND11_MODULE(_nurlo, m) {
    m.doc() = "Z-machine stories driven by a program: nurlo's library for Python.";

    // Made first, as the other three name it as their base; "except nurlo.Error" therefore catches
    // those too.
    errors.error = new_error(m, "Error", PyExc_Exception,
                             "Every error nurlo reports: a bad argument, a call the machine's state does not allow, "
                             "a machine in use on another thread. .result is None or what the call printed.");
    errors.story_fault = new_error(m, "StoryFault", errors.error,
                                   "The story hit a fault (an invalid instruction, a stack overflow); the machine is "
                                   "dead until restored. .result holds what the call printed before it, .kind "
                                   "the fault's kind ('invalid_instruction', 'stack_overflow', 'out_of_memory', "
                                   "...) and .pc where the story was.");
    errors.budget_exceeded =
        new_error(m, "BudgetExceeded", errors.error,
                  "The call ran its budget of instructions out, or printed its output_limit of bytes "
                  "(.result.waiting is 'budget' or 'output_limit'); .result holds what it printed. The machine "
                  "stays where it stopped: resume(budget) goes on, restore abandons the call.");
    errors.bad_snapshot = new_error(m, "BadSnapshot", errors.error,
                                    "A snapshot that is damaged, cut short or of another story; the machine is "
                                    "unchanged.");
    // Registered only now that all four types exist, since translate would call an empty handle
    // otherwise.
    py::register_exception_translator(translate);

    auto result_class = py::class_<nurlo::result>(m, "Result", "What a call gave back.")
        .def_property_readonly("text", [](const nurlo::result& r) { return decoded(r.text); },
                               "What the console writes to standard output.")
        .def_property_readonly("errors", [](const nurlo::result& r) { return decoded(r.errors); },
                               "What the console writes to standard error.")
        .def_property_readonly("waiting", [](const nurlo::result& r) { return waiting_name(r.state); },
                               "'line', 'key', 'finished' or 'budget'.")
        .def_property_readonly("exit_status",
                               [](const nurlo::result& r) -> py::object {
                                   // The number in the C++ result is hidden until the story has
                                   // finished, as it says nothing before; __reduce__ still carries
                                   // it in any state.
                                   if (r.state != nurlo::waiting::finished) return py::none();
                                   return py::int_(r.exit_status);
                               },
                               "The story's exit status once finished, else None.")
        .def_readonly("instructions", &nurlo::result::instructions)
        // The game after the call (src/api/facts.cpp).
        .def_property_readonly("game_state", [](const nurlo::result& r) { return game_status_name(r.game); },
                               "'playing', 'died', 'won' or 'finished' after the call (game_state's rule with this "
                               "call's text).")
        .def("__repr__", result_repr)
        // Pickled through _result, as Python cannot make an empty one.
        .def("__reduce__", [](const nurlo::result& r) {
            // The texts go as bytes, so output that is no UTF-8 survives the round trip unchanged,
            // and the two states go as words, independent of the enumerators' numbers. The fields
            // are passed by position and must keep the order of _make_result's parameters.
            return py::make_tuple(py::module_::import("nurlo").attr("_result"),
                                  py::make_tuple(py::bytes(r.text), py::bytes(r.errors), waiting_name(r.state),
                                                 r.exit_status, r.instructions, game_status_name(r.game)));
        });
    m.def("_make_result", [](const std::string& text, const std::string& errors, const std::string& state, int exit_status,
                             uint64_t instructions, const std::string& game) {
        // Rebuilds a Result field by field. The two named lookups throw for an unknown word, so a
        // pickle with a wrong state ends in nurlo.Error. As game has a default, five fields are
        // enough.
        nurlo::result r;
        r.text = text;
        r.errors = errors;
        r.state = waiting_named(state);
        r.exit_status = exit_status;
        r.instructions = instructions;
        r.game = game_status_named(game);
        return r;
    }, py::arg("text"), py::arg("errors"), py::arg("state"), py::arg("exit_status"), py::arg("instructions"),
       py::arg("game") = "playing");
    // A function of Python's own, which pickle finds by name.
    py::exec("def _result(*fields):\n    return _make_result(*fields)\n", m.attr("__dict__"));
    // Unpickling is not affected: it calls _result, which gets its object from C++.
    made_by_calls_only(result_class, "Result");
    // valid_actions' items unpack as (line, world_key, text), as they always
    // have, and carry no_op beside them.
    py::exec(R"py(
class ValidAction(tuple):
    """One line of valid_actions: unpacks as (line, world_key, text); no_op is
    True for the story's no-op where time alone changes the world."""
    def __new__(cls, line, world_key, text, no_op=False):
        self = tuple.__new__(cls, (line, world_key, text))
        self.no_op = no_op
        return self
    def __getnewargs__(self):
        return (*self, self.no_op)
    line = property(lambda self: self[0])
    world_key = property(lambda self: self[1])
    text = property(lambda self: self[2])
    def __repr__(self):
        return f"ValidAction(line={self[0]!r}, world_key={self[1]!r}, text={self[2]!r}, no_op={self.no_op!r})"
)py", m.attr("__dict__"));
    py::handle valid_action_class = m.attr("ValidAction");  // the module keeps it

    auto action_class = py::class_<nurlo::action_result>(m, "ActionResult", "The outcome of one candidate line of try_actions.")
        .def_readonly("step", &nurlo::action_result::step,
                      "The step's Result (waiting 'budget' where the budget ran out).")
        .def_readonly("score_change", &nurlo::action_result::score_change, "0 where the score is not known.")
        .def_readonly("memory_changed", &nurlo::action_result::memory_changed)
        .def_readonly("faulted", &nurlo::action_result::faulted, "The story faulted: step is what came before.")
        .def_readonly("world_key", &nurlo::action_result::world_key)
        .def_readonly("world_changed", &nurlo::action_result::world_changed,
                      "The state is neither the snapshot's world nor a no-op's.")
        .def_property_readonly("snapshot", [](const nurlo::action_result& a) -> py::object {
            // An empty vector means that the result carries no snapshot; Python sees None and not
            // empty bytes, which could be mistaken for one.
            if (a.snapshot.empty()) return py::none();
            return as_bytes(a.snapshot);
        })
        .def_property_readonly("text", [](const nurlo::action_result& a) { return decoded(a.step.text); })
        .def("__repr__", [](const nurlo::action_result& a) {
            return "ActionResult(score_change=" + std::to_string(a.score_change) +
                   ", memory_changed=" + (a.memory_changed ? "True" : "False") +
                   ", faulted=" + (a.faulted ? "True" : "False") + ", step=" + result_repr(a.step) + ")";
        });
    made_by_calls_only(action_class, "ActionResult");

    auto object_class = py::class_<nurlo::object_info>(m, "Object", "One entry of the story's object table.")
        .def_readonly("number", &nurlo::object_info::number)
        .def_readonly("parent", &nurlo::object_info::parent)
        .def_readonly("sibling", &nurlo::object_info::sibling)
        .def_readonly("child", &nurlo::object_info::child)
        .def_readonly("attributes", &nurlo::object_info::attributes, "The numbers of those set.")
        .def_property_readonly("name", [](const nurlo::object_info& o) { return decoded(o.name); })
        .def_property_readonly(
            "properties",
            [](const nurlo::object_info& o) {
                py::dict d;
                // A Python dict keeps the order of insertion, which is what makes the result
                // follow the table. Should a number occur twice, the later bytes replace the
                // earlier ones.
                for (const auto& p : o.properties) {
                    d[py::int_(p.number)] = py::bytes(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
                }
                return d;
            },
            "Property number to its bytes, in table order.")
        .def("__repr__", [](const nurlo::object_info& o) {
            return "Object(" + std::to_string(o.number) + ", " + std::string(py::repr(decoded(o.name))) +
                   ", parent=" + std::to_string(o.parent) + ")";
        });
    made_by_calls_only(object_class, "Object");

    // objects(): the table as a sequence (world facts, src/api/facts.cpp).
    auto table_class = py::class_<object_table>(m, "ObjectTable",
                                                "The object table as objects() found it: a sequence of Object, "
                                                "and the tree and attributes by object number.")
        .def("__len__", [](const object_table& t) { return t.entries.size(); })
        .def("__getitem__", [](const object_table& t, py::handle index) {
                 // Slices and booleans are refused with TypeError, as a Python sequence would do
                 // for an index it does not take, and not with nurlo.Error.
                 if (!PyLong_Check(index.ptr()) || PyBool_Check(index.ptr())) {
                     throw py::type_error(std::string("ObjectTable: the index is a whole number, not ") +
                                          type_name(index));
                 }
                 int overflow = 0;
                 long long i = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
                 long long size = static_cast<long long>(t.entries.size());
                 // A number too large for long long, of either sign, is set to size, which the
                 // range test below refuses.
                 if (overflow) i = size;
                 // Negative indexes count from the end. In a table of 250, -1 becomes 249 and the
                 // last object, while -251 becomes -1 and is out of range.
                 if (i < 0) i += size;
                 if (i < 0 || i >= size) throw py::index_error("ObjectTable: index out of range");
                 const nurlo::object_entry& e = t.entries[static_cast<size_t>(i)];
                 // The name and properties are read from the machine as it stands now, not as it
                 // stood when objects() was called. The number comes from the entry, as index 0 is
                 // object 1.
                 nurlo::object_info o = machine_of(t.machine).object(e.number);
                 // The object just read has the machine's present tree. The copied one replaces
                 // it, so that items taken at different times, with steps in between, still fit
                 // together as one tree.
                 o.parent = e.parent, o.sibling = e.sibling, o.child = e.child;
                 o.attributes.clear();
                 // Rebuilds the list of attributes from the copied entry, again in place of the
                 // present ones. They are numbered 0 to 47 and come out in ascending order.
                 for (int a = 0; a < 48; a++) {
                     if (e.has(a)) o.attributes.push_back(a);
                 }
                 return o; })
        .def("parent", [](const object_table& t, py::handle n) { return table_entry(t, n).parent; }, py::arg("number"))
        .def("sibling", [](const object_table& t, py::handle n) { return table_entry(t, n).sibling; }, py::arg("number"))
        .def("child", [](const object_table& t, py::handle n) { return table_entry(t, n).child; }, py::arg("number"))
        .def("has", [](const object_table& t, py::handle n, py::handle a) {
                 // Both numbers are checked for being whole and not negative, but only the
                 // object's is held against an upper bound here; the attribute goes to the entry
                 // as it is.
                 return table_entry(t, n).has(count_value<int>(a, "ObjectTable.has: the attribute", false)); },
             py::arg("number"), py::arg("attribute"), "Whether the object has the attribute (0-47).")
        .def("__repr__",
             [](const object_table& t) { return "ObjectTable(" + std::to_string(t.entries.size()) + " objects)"; });
    made_by_calls_only(table_class, "ObjectTable");

    // Its properties take self as a handle and pass it to story_of, so that an object made by
    // Story.__new__ alone gets an error instead of a read of memory that was never constructed.
    py::class_<nurlo::story>(m, "Story", "A story image, loaded once and shared read only by its machines.")
        .def(py::init([](py::handle source) { return story_from(source); }), py::arg("source"),
             "From a path (str or os.PathLike) or from the bytes of a story or Blorb file.")
        .def_static("from_bytes", [](py::handle source) { return story_from(source); }, py::arg("data"))
        .def_property_readonly("version", [](py::handle self) { return story_of(self).version(); })
        .def_property_readonly("release", [](py::handle self) { return story_of(self).release(); })
        .def_property_readonly("serial", [](py::handle self) { return story_of(self).serial(); })
        .def_property_readonly("checksum", [](py::handle self) { return story_of(self).checksum(); })
        .def("__repr__", [](py::handle self) {
            const nurlo::story& s = story_of(self);
            return "Story(version=" + std::to_string(s.version()) + ", release=" + std::to_string(s.release()) +
                   ", serial='" + s.serial() + "')";
        });

    auto machine_class = py::class_<nurlo::machine>(m, "Machine",
                               "A machine of a story; keywords set its options: seed (1234), budget (None: no "
                               "limit), output_limit (bytes a call may print, 16 MiB; None: no limit), columns (0: no wrapping), undo, score_notification, tandy, question_marks, "
                               "utf8, aux_file, save_directory.")
        .def(py::init([](py::handle story, const py::kwargs& given) {
                 // Checked before story_of, whose own message would speak of self and not of the
                 // argument.
                 if (!py::isinstance<nurlo::story>(story)) {
                     fail(std::string("Machine: the story is a nurlo.Story, not ") + type_name(story));
                 }
                 const nurlo::story& s = story_of(story);
                 // Reads Python values, so it has to be done before the lock is released on the
                 // next line. The story's reference stays good without the lock, as the call holds
                 // its argument.
                 nurlo::options o = options_from(given);
                 py::gil_scoped_release unlocked;
                 return nurlo::machine(s, o);
             }),
             py::arg("story"))
        .def("start", [](py::handle self) {
                 nurlo::machine& mc = machine_of(self); return run_unlocked([&] { return mc.start(); }); },
             "Runs to the first input request.")
        .def(
            "step",
            [](py::handle self, py::handle line) {
                nurlo::machine& mc = machine_of(self);
                // Turned into bytes while the lock is held; the lambda then works on this copy and
                // not on the Python object.
                std::string bytes = line_bytes(line, "step");
                return run_unlocked([&] { return mc.step(bytes); });
            },
            py::arg("line"), "Gives a line (str or bytes, no newline) and runs to the next input request.")
        .def(
            "key",
            [](py::handle self, py::handle code) {
                nurlo::machine& mc = machine_of(self);
                // Refuses only what is not a whole number from 0 up to int's limit. Which codes a
                // read accepts is left to the machine.
                int k = count_value<int>(code, "key: the code", false);
                return run_unlocked([&] { return mc.key(k); });
            },
            py::arg("code"), "Gives a key code (8, 13, 27, 32-126, 129-255) to a waiting read_char.")
        .def(
            "resume",
            [](py::handle self, py::handle budget) {
                nurlo::machine& mc = machine_of(self);
                // None becomes 0, which resume takes as no limit.
                uint64_t b = count_value<uint64_t>(budget, "resume: the budget", true);
                return run_unlocked([&] { return mc.resume(b); });
            },
            py::arg("budget") = py::none(), "Goes on after BudgetExceeded (budget None: no limit).")
        .def_property_readonly("waiting", [](py::handle self) {
                 const nurlo::machine& mc = machine_of(self); return waiting_name(mc.state()); })
        .def("snapshot",
             [](py::handle self) {
                 const nurlo::machine& mc = machine_of(self);
                 // Declared outside the block because it is filled without the lock and read with
                 // it: as_bytes makes a Python object.
                 std::vector<uint8_t> state;
                 {
                     py::gil_scoped_release unlocked;
                     state = mc.snapshot();
                 }
                 return as_bytes(state);
             })
        .def(
            "restore",
            [](py::handle self, py::handle snapshot) {
                nurlo::machine& mc = machine_of(self);
                // Has to come before the release, as it inspects the Python value. If restore
                // throws, the lock is taken back on the way out, before translate runs.
                snapshot_bytes b(snapshot, "restore");
                py::gil_scoped_release unlocked;
                mc.restore(b.data, b.size);
            },
            py::arg("snapshot"))
        .def("copy", copy_of, "An independent machine at the same state.")
        .def("__copy__", copy_of)
        .def("__deepcopy__", [](py::handle self, py::handle) { return copy_of(self); }, py::arg("memo"))
        .def_property_readonly("score", [](py::handle self) { return machine_of(self).score(); },
                               "None where the story does not keep it.")
        .def_property_readonly("moves", [](py::handle self) { return machine_of(self).moves(); },
                               "None where the story does not keep it.")
        .def("objects",
             [](py::handle self) {
                 object_table t;
                 // Copies the entries at once, so later steps of the machine do not show in
                 // parent, sibling, child and has, which read this copy alone.
                 t.entries = machine_of(self).objects();
                 // Takes a reference of its own; __getitem__ goes back to this machine for names
                 // and properties long after the call has ended.
                 t.machine = py::reinterpret_borrow<py::object>(self);
                 return t;
             },
             "The object table as a sequence of Object: the tree and attributes as at the call (copied at once); "
             "each item's name and properties read when it is taken.")
        .def(
            "object",
            [](py::handle self, py::handle number) {
                const nurlo::machine& mc = machine_of(self);
                return mc.object(count_value<int>(number, "object: the number", false));
            },
            py::arg("number"))
        .def("world_hash", [](py::handle self) { return machine_of(self).memory_hash(); },
             "A 64-bit hash of dynamic memory: equal states hash alike.")
        .def("dictionary_words", [](py::handle self) { return machine_of(self).dictionary_words(); })
        .def(
            "changes_since",
            [](py::handle self, py::handle snapshot) {
                nurlo::machine& mc = machine_of(self);
                std::vector<uint8_t> before = snapshot_bytes(snapshot, "changes_since").vector();
                std::vector<nurlo::changed_byte> changes;
                {
                    py::gil_scoped_release unlocked;
                    // The comparison runs on the copy in before, without the lock; the list of
                    // tuples is built after the block, once the lock is held again.
                    changes = mc.changes_since(before);
                }
                py::list out;
                for (const auto& c : changes) out.append(py::make_tuple(c.address, c.before, c.now));
                return out;
            },
            py::arg("snapshot"), "(address, before, now) for each byte of dynamic memory that differs.")
        .def(
            "try_actions",
            [](py::handle self, py::handle lines, py::handle snapshot, bool snapshots) {
                nurlo::machine& mc = machine_of(self);
                // A str can be iterated too, so "look" would otherwise be tried as the four lines
                // l, o, o and k, and bytes would give numbers. Any other iterable will do, a
                // generator included.
                if (PyUnicode_Check(lines.ptr()) || PyObject_CheckBuffer(lines.ptr()) || !py::isinstance<py::iterable>(lines)) {
                    fail(std::string("try_actions: the lines are a list of lines, not ") + type_name(lines));
                }
                std::vector<std::string> given;
                // Iterating may run Python code, so all lines are collected before the lock goes.
                // One bad line refuses the call before the machine has been touched.
                for (py::handle line : lines) given.push_back(line_bytes(line, "try_actions"));
                // Remembered apart from the vector, as the lock is needed to look at the Python
                // value but not to take the snapshot below.
                bool current = snapshot.is_none();
                std::vector<uint8_t> from;
                if (!current) from = snapshot_bytes(snapshot, "try_actions").vector();
                py::gil_scoped_release unlocked;
                // Without a snapshot given, the machine's own state is the starting point for each
                // line.
                if (current) from = mc.snapshot();
                // Returns C++ values; pybind11 turns them into a Python list after the lambda has
                // ended and the lock is back.
                return mc.try_actions(from, given, snapshots);
            },
            py::arg("lines"), py::arg("snapshot") = py::none(), py::arg("snapshots") = false,
            "Steps each line from the snapshot (None: the current state) and leaves the machine there.")
        // --- The story's world (src/api/facts.cpp, grammar.cpp, world_key.cpp) ---
        .def("player", [](py::handle self) { return found(machine_of(self).player()); },
             "(object number or None, how it was found).")
        .def("location", [](py::handle self) { return found(machine_of(self).location()); })
        .def("inventory", [](py::handle self) { return found_list(machine_of(self).inventory()); },
             "([object numbers], how they were found).")
        .def("visible_objects", [](py::handle self) { return found_list(machine_of(self).visible_objects()); })
        .def("object_name", [](py::handle self, py::handle n) {
                 return decoded(machine_of(self).object_name(count_value<int>(n, "object_name: the number", false))); },
             py::arg("number"))
        .def("read_memory", [](py::handle self, py::handle address, py::handle length) {
                 return as_bytes(machine_of(self).read_memory(count_value<uint32_t>(address, "read_memory: the address", false),
                                                              count_value<uint32_t>(length, "read_memory: the length", false))); },
             py::arg("address"), py::arg("length"))
        .def("global_value", [](py::handle self, py::handle n) {
                 return machine_of(self).global_value(count_value<int>(n, "global_value: the number", false)); },
             py::arg("n"))
        .def("pending_read", [](py::handle self) -> py::object {
                 nurlo::pending_read p = machine_of(self).pending();
                 // Tells "no line read pending" apart from a read whose addresses might be 0.
                 if (!p.waiting) return py::none();
                 py::dict d;
                 d["text_buffer"] = p.text_buffer;
                 d["parse_buffer"] = p.parse_buffer;
                 d["main_loop"] = p.main_loop;
                 return d; },
             "None, or the pending line read's text_buffer, parse_buffer and main_loop.")
        .def("dictionary", [](py::handle self) {
                 py::list out;
                 for (const nurlo::dictionary_entry& e : machine_of(self).dictionary()) {
                     py::dict d;
                     d["word"] = decoded(e.word);
                     d["address"] = e.address;
                     d["flags"] = e.flags;
                     // Each pair becomes a key of the dict with True or False, so every word has
                     // the same keys whatever its flags.
                     for (auto [name, on] : {std::pair{"verb", e.verb}, {"noun", e.noun}, {"adjective", e.adjective},
                                              {"direction", e.direction}, {"preposition", e.preposition},
                                              {"plural", e.plural}, {"meta", e.meta}}) {
                         d[name] = on;
                     }
                     // A negative number means that the entry has none and becomes None; 0 is
                     // kept, being a number of its own.
                     d["verb_number"] = e.verb_number >= 0 ? py::object(py::int_(e.verb_number)) : py::none();
                     out.append(d);
                 }
                 return out; })
        .def("game_state", [](py::handle self, py::handle last_text) {
                 std::string text = last_text.is_none() ? "" : line_bytes(last_text, "game_state");
                 nurlo::game_state_info g = machine_of(self).game_state(text);
                 return py::make_tuple(game_status_name(g.status), g.basis); },
             py::arg("last_text") = py::none(), "('playing', 'died', 'won' or 'finished', how it was decided).")
        .def_property_readonly("max_score", [](py::handle self) { return machine_of(self).max_score(); })
        .def("world_key", [](py::handle self) { return machine_of(self).world_key(); })
        .def("candidate_actions", [](py::handle self) { return machine_of(self).candidate_actions(); })
        .def("valid_actions",
             [valid_action_class](py::handle self, py::handle snapshot, py::handle candidates) {
                 nurlo::machine& mc = machine_of(self);
                 // Left empty for None and passed on like that; unlike try_actions, no snapshot is
                 // taken here.
                 std::vector<uint8_t> from;
                 if (!snapshot.is_none()) from = snapshot_bytes(snapshot, "valid_actions").vector();
                 std::vector<std::string> given;
                 if (!candidates.is_none()) {
                     // A str is refused for the same reason as in try_actions. Bytes fail one step
                     // later, as their items are ints, which line_bytes does not accept.
                     if (PyUnicode_Check(candidates.ptr()) || !py::isinstance<py::iterable>(candidates)) {
                         fail(std::string("valid_actions: the candidates are a list of lines, not ") + type_name(candidates));
                     }
                     // An empty list leaves given empty, just as None does, so the machine cannot
                     // tell the two apart.
                     for (py::handle line : candidates) given.push_back(line_bytes(line, "valid_actions"));
                 }
                 std::vector<nurlo::valid_action> valid;
                 {
                     py::gil_scoped_release unlocked;
                     valid = mc.valid_actions(from, given);
                 }
                 py::list out;
                 for (const auto& v : valid) {
                     // Calls the Python class defined above, so the arguments must stay in the
                     // order of its __new__: line, world_key, text, no_op.
                     out.append(valid_action_class(decoded(v.line), v.world_key, decoded(v.text), v.no_op));
                 }
                 return out;
             },
             py::arg("snapshot") = py::none(), py::arg("candidates") = py::none(),
             "ValidAction items, which unpack as (line, world_key, text): one line per distinct world the\n"
             "candidates lead to; .no_op marks the no-op's world where time alone changes the world.");

    // pybind11 ignores a second __init__ of an object without a word: it is
    // refused here, before pybind11's own runs. (Named __init__, the
    // wrapper would be taken for a constructor and ignored the same way.)
    py::object made_init = machine_class.attr("__init__");
    // Done after the class is complete, with the original kept in made_init. The capture owns a
    // reference, so the original survives its place in the class being taken.
    machine_class.attr("__init__") = py::cpp_function(
        [made_init](py::handle self, py::args args, const py::kwargs& given) {
            // False for an object fresh from __new__, whose value is not constructed yet, so the
            // first __init__ goes through; once that has succeeded, a second one is refused and
            // the machine keeps its state.
            if (holds_value<nurlo::machine>(self)) {
                fail("Machine: __init__ runs once; this machine is made already (make a new Machine)");
            }
            made_init(self, *args, **given);
        },
        py::name("init_once"), py::is_method(machine_class), py::sibling(py::none()));

    // Last, as it fetches the finished Story and Machine classes from m and adds more methods to
    // them, pickling among these.
    nurlo_python::add_env_bindings(m);
}
