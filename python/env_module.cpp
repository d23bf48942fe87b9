// The nurlo module's parts for environments at scale: Batch (many machines
// stepped by a pool of threads, the interpreter lock released once a
// call), the one-call step that nurlo.Env makes, and pickling of stories
// and machines (a story as its bytes and identity, a machine as its story,
// options and snapshot).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "nurlo/nurlo.h"

namespace py = pybind11;

namespace nurlo_python {

nurlo::options options_from_keywords(const py::kwargs& given);
py::str text_of(const std::string& bytes);
std::string line_of(py::handle line, const char* call);
nurlo::machine& machine_in(py::handle self);
nurlo::story& story_in(py::handle self);
const char* name_of_waiting(nurlo::waiting w);
const char* name_of_status(nurlo::game_status s);

namespace {

py::object maybe(const std::optional<int>& v) { return v ? py::object(py::int_(*v)) : py::none(); }

// An observation: the text with plain newlines and, at a line read, without
// the prompt that ends it; console keeps the bytes as they are.
py::str observation(const std::string& text, nurlo::waiting state, bool console) {
    if (console) return text_of(text);
    // By whole runs between line ends: VectorEnv does this for every
    // machine while the batch's threads wait for the next call.
    std::string plain;
    plain.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 1) plain.append(text, from, at - from);
    plain.append(text, from, std::string::npos);
    if (state == nurlo::waiting::line && !plain.empty() && plain.back() == '>') plain.pop_back();
    return text_of(plain);
}

// An environment's action: its line, or for a key read its first byte (an
// empty action or a newline is Enter).
nurlo::result act(nurlo::machine& mc, const std::string& action) {
    if (mc.state() != nurlo::waiting::key) return mc.step(action);
    int code = action.empty() ? 13 : static_cast<uint8_t>(action[0]);
    return mc.key(code == 10 ? 13 : code);
}

std::vector<std::string> lines_of(py::handle given, const char* call, const char* what) {
    if (PyUnicode_Check(given.ptr()) || PyBytes_Check(given.ptr()) || !py::isinstance<py::sequence>(given)) {
        throw nurlo::error(std::string(call) + ": the " + what + " are a list, not " + Py_TYPE(given.ptr())->tp_name);
    }
    std::vector<std::string> lines;
    for (py::handle line : given) lines.push_back(line_of(line, call));
    return lines;
}

std::vector<bool> flags_of(py::handle given, const char* call) {
    std::vector<bool> flags;
    if (given.is_none()) return flags;
    if (!py::isinstance<py::sequence>(given)) throw nurlo::error(std::string(call) + ": only is a list of flags");
    for (py::handle flag : given) flags.push_back(PyObject_IsTrue(flag.ptr()) == 1);
    return flags;
}

std::vector<uint8_t> bytes_of(py::handle value, const char* call) {
    if (value.is_none()) return {};
    if (!PyBytes_Check(value.ptr())) {
        throw nurlo::error(std::string(call) + ": a snapshot is bytes, not " + Py_TYPE(value.ptr())->tp_name);
    }
    const auto* at = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(value.ptr()));
    return std::vector<uint8_t>(at, at + PyBytes_GET_SIZE(value.ptr()));
}

py::bytes as_bytes(const std::vector<uint8_t>& v) { return py::bytes(reinterpret_cast<const char*>(v.data()), v.size()); }

// --- Pickling ---
// The stories this process pickled or unpickled, by identity (the hash of
// their bytes) and size: a pickle names its story by them, so that the
// unpickling side takes the story it holds without reading the bytes, and
// many machines of one story pickle it once (the same Story object, which
// the pickle's memo keeps) and unpickle to one story. Touched only under
// the interpreter lock.
struct known_story {
    uint64_t identity;
    std::size_t size;
    py::object story;  // a nurlo.Story
    // What the story pickles as, made at the first pickle that wants it:
    // for protocol 4 and below (its bytes copied once), and for 5 (a view).
    py::object reduced;
    py::object view;
};
struct story_cache {
    std::deque<known_story> stories;  // the latest last
    static constexpr std::size_t kept = 16;
};
story_cache& cache() {
    static auto* c = new story_cache;  // never destroyed: no destructor after the interpreter has gone
    return *c;
}

known_story* known(uint64_t identity, std::size_t size) {
    for (known_story& k : cache().stories) {
        if (k.identity == identity && k.size == size) return &k;
    }
    return nullptr;
}

known_story& keep(py::object story) {
    const nurlo::story& s = story_in(story);
    if (known_story* k = known(s.identity(), s.size())) return *k;
    story_cache& c = cache();
    c.stories.push_back(known_story{s.identity(), s.size(), std::move(story), py::none(), py::none()});
    if (c.stories.size() > story_cache::kept) c.stories.pop_front();
    return c.stories.back();
}

// The story a pickle names: the one this process holds of that identity,
// its bytes then not read, or one made of the bytes, which must have it.
// A pickle of an earlier module carries the bytes alone (identity None).
py::object story_from_pickle(py::handle data, py::handle identity) {
    const char* damaged = "unpickle: the story's bytes are damaged";
    bool named_by_number = PyLong_Check(identity.ptr()) && !PyBool_Check(identity.ptr());
    if (!identity.is_none() && !named_by_number) throw nurlo::bad_snapshot(damaged);
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw nurlo::bad_snapshot(damaged);
    }
    std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> held(&view, PyBuffer_Release);
    auto size = static_cast<std::size_t>(view.len);
    const auto* bytes = static_cast<const uint8_t*>(view.buf);
    uint64_t named = 0;
    if (named_by_number) {
        named = PyLong_AsUnsignedLongLong(identity.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            throw nurlo::bad_snapshot(damaged);
        }
    } else {
        py::gil_scoped_release unlocked;
        named = XXH3_64bits(bytes, size);
    }
    if (known_story* k = known(named, size)) return k->story;
    nurlo::story s;
    {
        py::gil_scoped_release unlocked;
        s = nurlo::story::from_bytes(bytes, size);
    }
    if (s.identity() != named) throw nurlo::bad_snapshot(damaged);
    return keep(py::cast(std::move(s))).story;
}

// A story's bytes lent to a pickle of protocol 5, which copies them into
// its stream or hands them to its buffer callback.
struct story_view {
    nurlo::story story;
};

// The options as Machine's keywords; where only the changed ones are
// wanted (a pickle's, which Machine then parses), those at their
// defaults are left out.
py::dict options_dict(const nurlo::options& o, bool changed_only = false) {
    const nurlo::options at_default;
    auto limit = [](uint64_t v) { return v ? py::object(py::int_(v)) : py::none(); };
    auto path = [](const std::string& p) { return p.empty() ? py::none() : py::object(py::str(p)); };
    auto wanted = [&](bool changed) { return changed || !changed_only; };
    py::dict d;
    if (wanted(o.seed != at_default.seed)) d["seed"] = o.seed;
    if (wanted(o.budget != at_default.budget)) d["budget"] = limit(o.budget);
    if (wanted(o.output_limit != at_default.output_limit)) d["output_limit"] = limit(o.output_limit);
    if (wanted(o.columns != at_default.columns)) d["columns"] = o.columns;
    if (wanted(o.undo != at_default.undo)) d["undo"] = o.undo;
    if (wanted(o.score_notification != at_default.score_notification)) d["score_notification"] = o.score_notification;
    if (wanted(o.tandy != at_default.tandy)) d["tandy"] = o.tandy;
    if (wanted(o.question_marks != at_default.question_marks)) d["question_marks"] = o.question_marks;
    if (wanted(o.utf8 != at_default.utf8)) d["utf8"] = o.utf8;
    if (wanted(!o.aux_file.empty())) d["aux_file"] = path(o.aux_file);
    if (wanted(!o.save_directory.empty())) d["save_directory"] = path(o.save_directory);
    if (wanted(!o.debug_file.empty())) d["debug_file"] = path(o.debug_file);
    return d;
}

// --- Batch results ---
struct py_batch_result {
    nurlo::batch_result r;
};

py::list results_list(std::vector<nurlo::batch_result>&& results) {
    py::list out(results.size());
    for (std::size_t i = 0; i < results.size(); i++) out[i] = py::cast(py_batch_result{std::move(results[i])});
    return out;
}

std::vector<std::vector<uint8_t>> snapshots_of(py::handle given, const char* call) {
    if (!py::isinstance<py::sequence>(given) || PyBytes_Check(given.ptr())) {
        throw nurlo::error(std::string(call) + ": the snapshots are a list of bytes or None");
    }
    std::vector<std::vector<uint8_t>> out;
    for (py::handle s : given) out.push_back(bytes_of(s, call));
    return out;
}

}  // namespace

void add_env_bindings(py::module_& m) {
    py::object story_type = m.attr("Story"), machine_type = m.attr("Machine");

    // Story: pickled as its bytes and identity, a Machine as its story,
    // options and snapshot (None: not started). Pickle finds
    // python/nurlo/__init__.py's _story and _machine by name (it cannot name
    // a compiled function).
    py::class_<story_view>(m, "_StoryView", py::buffer_protocol())
        .def_buffer([](story_view& v) {
            return py::buffer_info(const_cast<uint8_t*>(v.story.bytes()), static_cast<py::ssize_t>(v.story.size()),
                                   true);
        });
    m.def("_story_from", &story_from_pickle, py::arg("data"), py::arg("identity") = py::none());
    py::setattr(story_type, "__reduce_ex__", py::cpp_function([](py::handle self, int protocol) {
        // Looked up first: an import may run Python, and another thread
        // then the cache, while k is held.
        py::object rebuild = py::module_::import("nurlo").attr("_story");
        py::object lend = protocol < 5 ? py::object(py::none()) : py::object(py::module_::import("pickle").attr("PickleBuffer"));
        known_story& k = keep(py::reinterpret_borrow<py::object>(self));
        const nurlo::story& s = story_in(k.story);
        if (protocol < 5) {
            if (k.reduced.is_none()) {
                py::bytes data(reinterpret_cast<const char*>(s.bytes()), s.size());
                k.reduced = py::make_tuple(rebuild, py::make_tuple(data, s.identity()));
            }
            return k.reduced;
        }
        if (k.view.is_none()) k.view = py::cast(story_view{s});
        // A new PickleBuffer each time: a buffer callback may release it.
        return py::object(py::make_tuple(rebuild, py::make_tuple(lend(k.view), s.identity())));
    }, py::is_method(story_type), py::arg("protocol")));
    py::setattr(story_type, "__reduce__", py::cpp_function([](py::handle self) {
        return self.attr("__reduce_ex__")(4);
    }, py::is_method(story_type)));
    py::setattr(story_type, "bytes", py::cpp_function([](py::handle self) {
        const nurlo::story& s = story_in(self);
        return py::bytes(reinterpret_cast<const char*>(s.bytes()), s.size());
    }, py::is_method(story_type), "The image's bytes (a Blorb file's story alone)."));

    // Made here rather than by Machine(...) and restore(...) through Python:
    // the same checks, two calls fewer.
    m.def("_machine_from", [story_type](py::handle story, py::dict options, py::handle snapshot) {
        if (!py::isinstance(story, story_type)) {
            throw nurlo::error(std::string("Machine: the story is a nurlo.Story, not ") + Py_TYPE(story.ptr())->tp_name);
        }
        const nurlo::story& s = story_in(story);
        nurlo::options o = options_from_keywords(py::reinterpret_borrow<py::kwargs>(options));
        bool given = !snapshot.is_none();
        if (given && !PyObject_CheckBuffer(snapshot.ptr())) {
            throw nurlo::bad_snapshot(std::string("restore: a snapshot is bytes, not ") + Py_TYPE(snapshot.ptr())->tp_name);
        }
        py::buffer_info shot;
        if (given) shot = py::reinterpret_borrow<py::buffer>(snapshot).request();
        std::optional<nurlo::machine> made;
        {
            py::gil_scoped_release unlocked;
            made.emplace(s, o);
            if (given) made->restore(static_cast<const uint8_t*>(shot.ptr), static_cast<std::size_t>(shot.size * shot.itemsize));
        }
        return py::cast(std::move(*made));
    });
    py::setattr(machine_type, "__reduce__", py::cpp_function([](py::handle self) {
        const nurlo::machine& mc = machine_in(self);
        if (mc.dead()) throw nurlo::error("pickle: the machine is dead after a story fault; restore a snapshot first");
        if (mc.started() && mc.state() == nurlo::waiting::finished) {
            throw nurlo::error("pickle: the story has finished; a finished machine cannot go on anywhere");
        }
        py::object snapshot = py::none();
        if (mc.started()) {
            std::vector<uint8_t> state;
            {
                py::gil_scoped_release unlocked;
                state = mc.snapshot();
            }
            snapshot = as_bytes(state);
        }
        // The process's one Story object for the story, which a pickle of
        // many machines then carries once.
        py::object story = keep(py::cast(mc.of_story())).story;
        return py::make_tuple(py::module_::import("nurlo").attr("_machine"),
                              py::make_tuple(story, options_dict(mc.machine_options(), true), snapshot));
    }, py::is_method(machine_type)));
    py::setattr(machine_type, "reseed", py::cpp_function([](py::handle self, py::handle seed) {
        if (!PyLong_Check(seed.ptr()) || PyBool_Check(seed.ptr())) throw nurlo::error("reseed: the seed is a whole number");
        long long s = PyLong_AsLongLong(seed.ptr());
        if (s < 0 || PyErr_Occurred()) {
            PyErr_Clear();
            throw nurlo::error("reseed: the seed is 0-65535");
        }
        machine_in(self).reseed(static_cast<unsigned>(std::min<long long>(s, 1 << 20)));
    }, py::is_method(machine_type), py::arg("seed"),
       "Seeds the random generator anew where the machine stands (0: the clock, 1-999 counting, 1000-65535 fixed)."));
    py::setattr(machine_type, "options", py::cpp_function([](py::handle self) {
        return options_dict(machine_in(self).machine_options());
    }, py::is_method(machine_type), "The machine's options, as Machine's keywords."));

    // One call for nurlo.Env's step: (observation, waiting, score, moves,
    // game status), the lock released for the run.
    py::setattr(machine_type, "_act", py::cpp_function([](py::handle self, py::handle action, bool console) {
        nurlo::machine& mc = machine_in(self);
        std::string line = line_of(action, "step");
        nurlo::result r;
        std::optional<int> score, moves;
        nurlo::game_status status;
        {
            py::gil_scoped_release unlocked;
            r = act(mc, line);
            score = mc.score();
            moves = mc.moves();
            status = mc.game_state(r.text).status;
        }
        return py::make_tuple(observation(r.text, r.state, console), name_of_waiting(r.state), maybe(score), maybe(moves),
                              name_of_status(status));
    }, py::is_method(machine_type), py::arg("action"), py::arg("console") = false));
    m.def("_observe", [](const nurlo::result& r, bool console) { return observation(r.text, r.state, console); });

    py::class_<py_batch_result>(m, "BatchResult", "What one machine of a Batch call did.")
        .def_property_readonly("text", [](const py_batch_result& b) { return text_of(b.r.step.text); })
        .def_property_readonly("errors", [](const py_batch_result& b) { return text_of(b.r.step.errors); })
        .def_property_readonly("waiting", [](const py_batch_result& b) { return name_of_waiting(b.r.step.state); })
        .def_property_readonly("result", [](const py_batch_result& b) { return b.r.step; }, "The call's Result.")
        .def_property_readonly("ran", [](const py_batch_result& b) { return b.r.ran; },
                               "False: skipped (see message).")
        .def_property_readonly("faulted", [](const py_batch_result& b) { return b.r.faulted; },
                               "The story faulted: the machine is dead until restored.")
        .def_property_readonly("message", [](const py_batch_result& b) { return b.r.message; })
        .def_property_readonly("score", [](const py_batch_result& b) { return maybe(b.r.score); })
        .def_property_readonly("moves", [](const py_batch_result& b) { return maybe(b.r.moves); })
        .def_property_readonly("status", [](const py_batch_result& b) { return name_of_status(b.r.status); },
                               "'playing', 'died', 'won' or 'finished'.")
        .def("__repr__", [](const py_batch_result& b) {
            return "BatchResult(ran=" + std::string(b.r.ran ? "True" : "False") + ", waiting='" +
                   name_of_waiting(b.r.step.state) + "', status='" + name_of_status(b.r.status) + "'" +
                   (b.r.faulted ? ", faulted=True" : "") + (b.r.message.empty() ? "" : ", message=" + std::string(py::repr(py::str(b.r.message)))) + ")";
        });

    py::class_<nurlo::batch>(m, "Batch",
                             "n machines of a story and a pool of threads made once: each call gives machine i its "
                             "part and runs them all with the interpreter lock released once. Keywords are "
                             "Machine's options.")
        .def(py::init([story_type](py::handle story, py::handle n, py::handle threads, const py::kwargs& given) {
                 if (!py::isinstance(story, story_type)) throw nurlo::error("Batch: the story is a nurlo.Story");
                 if (!PyLong_Check(n.ptr()) || PyBool_Check(n.ptr()) || py::cast<long long>(n) < 1 ||
                     py::cast<long long>(n) > 4096) {
                     throw nurlo::error("Batch: n is a whole number from 1 to 4096");
                 }
                 unsigned t = 0;
                 if (!threads.is_none()) {
                     if (!PyLong_Check(threads.ptr()) || py::cast<long long>(threads) < 1 || py::cast<long long>(threads) > 1024) {
                         throw nurlo::error("Batch: threads is None or a whole number from 1 to 1024");
                     }
                     t = py::cast<unsigned>(threads);
                 }
                 const nurlo::story& s = story_in(story);
                 nurlo::options o = options_from_keywords(given);
                 auto count = py::cast<std::size_t>(n);
                 py::gil_scoped_release unlocked;
                 return nurlo::batch(s, count, o, t);
             }),
             py::arg("story"), py::arg("n"), py::arg("threads") = py::none())
        .def("__len__", &nurlo::batch::size)
        .def_property_readonly("threads", &nurlo::batch::threads, "The pool's, the calling thread included.")
        .def("scores", [](nurlo::batch& b) {
            py::list out;
            for (std::size_t i = 0; i < b.size(); i++) {
                const nurlo::machine& mc = b.at(i);
                out.append(py::make_tuple(maybe(mc.score()), maybe(mc.moves())));
            }
            return out;
        }, "(score, moves) of each machine, None where the story does not keep them.")
        .def("start", [](nurlo::batch& b) {
            std::vector<nurlo::batch_result> r;
            {
                py::gil_scoped_release unlocked;
                r = b.start();
            }
            return results_list(std::move(r));
        }, "Starts each machine not yet started.")
        .def("step", [](nurlo::batch& b, py::handle lines) {
            std::vector<std::string> given = lines_of(lines, "Batch.step", "lines");
            std::vector<nurlo::batch_result> r;
            {
                py::gil_scoped_release unlocked;
                r = b.step(given);
            }
            return results_list(std::move(r));
        }, py::arg("lines"), "Line i to machine i; one not waiting for a line is skipped.")
        .def("act", [](nurlo::batch& b, py::handle actions, py::handle only) {
            std::vector<std::string> given = lines_of(actions, "Batch.act", "actions");
            std::vector<bool> flags = flags_of(only, "Batch.act");
            std::vector<nurlo::batch_result> r;
            {
                py::gil_scoped_release unlocked;
                r = b.act(given, flags);
            }
            return results_list(std::move(r));
        }, py::arg("actions"), py::arg("only") = py::none(),
           "Action i to machine i: a line to a line read, its first character to a key read (empty: Enter); "
           "where only is given, the machines it leaves false are skipped.")
        .def("restore", [](nurlo::batch& b, py::handle snapshots) {
            auto given = snapshots_of(snapshots, "Batch.restore");
            py::gil_scoped_release unlocked;
            b.restore(given);
        }, py::arg("snapshots"), "Snapshot i into machine i (None: left as it is); a bad one raises BadSnapshot "
                                 "naming its machine once the others are restored.")
        .def("snapshots", [](nurlo::batch& b) {
            std::vector<std::vector<uint8_t>> s;
            {
                py::gil_scoped_release unlocked;
                s = b.snapshots();
            }
            py::list out;
            for (const auto& one : s) out.append(as_bytes(one));
            return out;
        })
        .def("reseed", [](nurlo::batch& b, std::vector<unsigned> seeds, py::handle only) {
            b.reseed(seeds, flags_of(only, "Batch.reseed"));
        }, py::arg("seeds"), py::arg("only") = py::none())
        .def("try_actions", [](nurlo::batch& b, py::handle snapshots, py::handle lines, bool keep) {
            auto from = snapshots_of(snapshots, "Batch.try_actions");
            std::vector<std::vector<std::string>> given;
            if (!py::isinstance<py::sequence>(lines)) throw nurlo::error("Batch.try_actions: the lines are a list of lists");
            for (py::handle one : lines) given.push_back(lines_of(one, "Batch.try_actions", "lines"));
            py::gil_scoped_release unlocked;
            return b.try_actions(from, given, keep);
        }, py::arg("snapshots"), py::arg("lines"), py::arg("snapshots_too") = false,
           "Machine i tries lines[i] from snapshots[i], as Machine.try_actions.")
        // VectorEnv's step: lists of observations, waitings, scores, moves,
        // statuses and messages (a fault's, else None).
        .def("_act", [](nurlo::batch& b, py::handle actions, py::handle only, bool console) {
            std::vector<std::string> given = lines_of(actions, "step", "actions");
            std::vector<bool> flags = flags_of(only, "step");
            std::vector<nurlo::batch_result> r;
            {
                py::gil_scoped_release unlocked;
                r = b.act(given, flags);
            }
            std::size_t n = r.size();
            py::list obs(n), waiting(n), score(n), moves(n), status(n), fault(n);
            for (std::size_t i = 0; i < n; i++) {
                obs[i] = observation(r[i].step.text, r[i].step.state, console);
                waiting[i] = py::str(name_of_waiting(r[i].step.state));
                score[i] = maybe(r[i].score);
                moves[i] = maybe(r[i].moves);
                status[i] = py::str(name_of_status(r[i].status));
                fault[i] = r[i].faulted || (!r[i].ran && !flags.empty() && flags[i]) || (!r[i].ran && flags.empty())
                               ? py::object(py::str(r[i].message)) : py::none();
            }
            return py::make_tuple(obs, waiting, score, moves, status, fault);
        }, py::arg("actions"), py::arg("only") = py::none(), py::arg("console") = false);
}

}  // namespace nurlo_python
