// The Node-API side of require('lindqvar'): one liblindqvar run per
// Verification, on a thread of its own, its entries, progress and end
// handed to JavaScript through a thread-safe function. index.js holds the
// promise, the AbortSignal and the callbacks' exceptions; this file only
// carries the library's values across threads, copied.
//
// The run's thread is not one of libuv's pool: a verification may take
// minutes, and four of them would starve every fs call of the process.

#include <napi.h>

#include <lindqvar.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace {

// What a callback of the library told, copied while its strings live.
struct Entry {
    uint64_t line = 0;
    std::string name;       // the manifest's bytes
    std::string nameText;   // UTF-8 (POSIX: the same bytes, read as UTF-8)
    lq_status status = LQ_STATUS_OK;
    std::string listedCrc;
    std::string actualCrc;
    lq_found_in foundIn = LQ_FOUND_NOWHERE;
    std::string foundPath;
    int64_t size = -1;
    std::string systemReason;
    std::string hint;
};

struct Progress {
    uint64_t entriesDone = 0;
    uint64_t entriesTotal = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesKnown = 0;
    bool bytesTotalKnown = false;
};

struct Outcome {
    lq_result result = LQ_ERROR;
    std::string reason;
    uint64_t failedLine = 0;
    uint64_t counts[4] = {};
};

struct Event {
    enum Kind { kEntry = 0, kProgress = 1, kDone = 2 } kind;
    Entry entry;
    Progress progress;
    Outcome outcome;
};

std::string Text(const char *text)
{
    return text != nullptr ? std::string(text) : std::string();
}

// A field of a structure the library filled, when struct_size covers it.
template <typename Struct, typename Field>
bool Covers(const Struct *record, const Field *field)
{
    const auto end = reinterpret_cast<const char *>(field) + sizeof(Field);
    return record->struct_size >= static_cast<size_t>(end - reinterpret_cast<const char *>(record));
}

// Shared by the JavaScript object and the run's thread: the run's handle
// for cancel() while the run goes on, null once it has ended.
struct Shared {
    std::mutex mutex;
    lq_run *run = nullptr;
    bool stopping = false;
};

struct Context {
    std::shared_ptr<Shared> shared;
    Napi::ThreadSafeFunction deliver;

    bool Stopping()
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        return shared->stopping;
    }
    // Hands an event to JavaScript, waiting while the queue is full, so a
    // busy event loop slows the run down instead of piling events up.
    bool Send(Event *event);
};

Napi::Value Bytes(Napi::Env env, const std::string &bytes)
{
    // Copied, never external: Electron refuses external buffers.
    return Napi::Buffer<char>::Copy(env, bytes.data(), bytes.size());
}

const char *StatusName(lq_status status)
{
    switch (status) {
    case LQ_STATUS_OK: return "ok";
    case LQ_STATUS_MISMATCH: return "mismatch";
    case LQ_STATUS_MISSING: return "missing";
    case LQ_STATUS_UNREADABLE: return "unreadable";
    }
    return "unknown";
}

const char *FoundInName(lq_found_in where)
{
    switch (where) {
    case LQ_FOUND_IN_START: return "start";
    case LQ_FOUND_IN_LIST: return "list";
    case LQ_FOUND_NOWHERE: break;
    }
    return "nowhere";
}

const char *ResultName(lq_result result)
{
    switch (result) {
    case LQ_PASS: return "pass";
    case LQ_FAIL: return "fail";
    case LQ_NO_VERDICT: return "no-verdict";
    case LQ_CANCELLED: return "cancelled";
    case LQ_ERROR: break;
    }
    return "error";
}

Napi::Value EntryValue(Napi::Env env, const Entry &entry)
{
    Napi::Object value = Napi::Object::New(env);
    value.Set("line", Napi::Number::New(env, static_cast<double>(entry.line)));
    value.Set("name", Napi::String::New(env, entry.nameText));  // V8 reads bad UTF-8 as U+FFFD
    value.Set("nameBuffer", Bytes(env, entry.name));
    value.Set("status", Napi::String::New(env, StatusName(entry.status)));
    value.Set("listedCrc", Napi::String::New(env, entry.listedCrc));
    value.Set("listedCrcBuffer", Bytes(env, entry.listedCrc));
    value.Set("actualCrc", Napi::String::New(env, entry.actualCrc));
    value.Set("foundIn", Napi::String::New(env, FoundInName(entry.foundIn)));
    value.Set("foundPath", Napi::String::New(env, entry.foundPath));
    value.Set("foundPathBuffer", Bytes(env, entry.foundPath));
    value.Set("size", entry.size >= 0 ? Napi::Number::New(env, static_cast<double>(entry.size)) : env.Null());
    value.Set("systemReason", Napi::String::New(env, entry.systemReason));
    value.Set("hint", Napi::String::New(env, entry.hint));
    return value;
}

Napi::Value ProgressValue(Napi::Env env, const Progress &progress)
{
    Napi::Object value = Napi::Object::New(env);
    value.Set("entriesDone", Napi::Number::New(env, static_cast<double>(progress.entriesDone)));
    value.Set("entriesTotal", progress.entriesTotal > 0
                                  ? Napi::Value(Napi::Number::New(env, static_cast<double>(progress.entriesTotal)))
                                  : env.Null());
    value.Set("bytesDone", Napi::Number::New(env, static_cast<double>(progress.bytesDone)));
    value.Set("bytesKnown", Napi::Number::New(env, static_cast<double>(progress.bytesKnown)));
    value.Set("bytesTotalKnown", Napi::Boolean::New(env, progress.bytesTotalKnown));
    return value;
}

Napi::Value OutcomeValue(Napi::Env env, const Outcome &outcome)
{
    Napi::Object value = Napi::Object::New(env);
    value.Set("result", Napi::String::New(env, ResultName(outcome.result)));
    value.Set("reason", Napi::String::New(env, outcome.reason));
    value.Set("reasonBuffer", Bytes(env, outcome.reason));
    value.Set("failedLine", Napi::Number::New(env, static_cast<double>(outcome.failedLine)));
    Napi::Object counts = Napi::Object::New(env);
    for (lq_status status : {LQ_STATUS_OK, LQ_STATUS_MISMATCH, LQ_STATUS_MISSING, LQ_STATUS_UNREADABLE}) {
        counts.Set(StatusName(status), Napi::Number::New(env, static_cast<double>(outcome.counts[status])));
    }
    value.Set("counts", counts);
    return value;
}

// On the JavaScript thread: one event to index.js's handler, which never
// throws (it catches what the caller's callbacks throw).
void Deliver(Napi::Env env, Napi::Function handler, Event *event)
{
    std::unique_ptr<Event> owned(event);
    if (env == nullptr) {
        return;  // the environment is going away
    }
    Napi::Value value;
    switch (owned->kind) {
    case Event::kEntry: value = EntryValue(env, owned->entry); break;
    case Event::kProgress: value = ProgressValue(env, owned->progress); break;
    case Event::kDone: value = OutcomeValue(env, owned->outcome); break;
    }
    handler.Call({Napi::Number::New(env, owned->kind), value});
}

bool Context::Send(Event *event)
{
    if (deliver.BlockingCall(event, Deliver) != napi_ok) {
        delete event;
        return false;
    }
    return true;
}

int OnEntry(void *user, const lq_entry *raw)
{
    auto *context = static_cast<Context *>(user);
    if (context->Stopping()) {
        return 1;
    }
    auto *event = new Event{Event::kEntry, {}, {}, {}};
    Entry &entry = event->entry;
    entry.line = raw->line;
    entry.name.assign(raw->name, raw->name_length);
#ifdef _WIN32
    entry.nameText = Text(raw->name_utf8);
#else
    entry.nameText = entry.name;
#endif
    entry.status = raw->status;
    entry.listedCrc = Text(raw->listed_crc);
    entry.actualCrc = Text(raw->actual_crc);
    entry.foundIn = raw->found_in;
    entry.foundPath = Text(raw->found_path);
    entry.size = raw->size;
    entry.systemReason = Text(raw->system_reason);
    entry.hint = Text(raw->hint);
    return context->Send(event) ? 0 : 1;
}

int OnProgress(void *user, const lq_progress *raw)
{
    auto *context = static_cast<Context *>(user);
    if (context->Stopping()) {
        return 1;
    }
    auto *event = new Event{Event::kProgress, {}, {}, {}};
    Progress &progress = event->progress;
    progress.entriesDone = raw->entries_done;
    progress.entriesTotal = raw->entries_total;
    progress.bytesDone = raw->bytes_done;
    progress.bytesKnown = raw->bytes_known;
    progress.bytesTotalKnown = Covers(raw, &raw->bytes_total_known) && raw->bytes_total_known != 0;
    return context->Send(event) ? 0 : 1;
}

void Work(std::unique_ptr<Context> context, lq_run *run, std::string listDir)
{
    auto *done = new Event{Event::kDone, {}, {}, {}};
    Outcome &outcome = done->outcome;
    outcome.result = lq_run_verify(run, listDir.c_str());
    outcome.reason = Text(lq_run_reason(run));
    outcome.failedLine = lq_run_failed_line(run);
    for (lq_status status : {LQ_STATUS_OK, LQ_STATUS_MISMATCH, LQ_STATUS_MISSING, LQ_STATUS_UNREADABLE}) {
        outcome.counts[status] = lq_run_count(run, status);
    }
    {
        std::lock_guard<std::mutex> lock(context->shared->mutex);
        context->shared->run = nullptr;
    }
    lq_run_free(run);
    context->Send(done);
    context->deliver.Release();
}

class Verification : public Napi::ObjectWrap<Verification> {
public:
    static Napi::Function Define(Napi::Env env)
    {
        return DefineClass(env, "Verification", {InstanceMethod<&Verification::Cancel>("cancel")});
    }

    // new Verification(listDir, startDir, judgeAll, threads, progressIntervalMs,
    //                  wantEntries, wantProgress, handler): starts the run.
    // The directories are Buffers (the system's bytes), startDir may be null;
    // index.js has checked every argument.
    explicit Verification(const Napi::CallbackInfo &info) : Napi::ObjectWrap<Verification>(info)
    {
        Napi::Env env = info.Env();
        if (info.Length() != 8 || !info[0].IsBuffer() || !info[7].IsFunction()) {
            throw Napi::TypeError::New(env, "Verification: arguments as index.js gives them");
        }
        auto bytes = [](const Napi::Value &value) {
            auto buffer = value.As<Napi::Buffer<char>>();
            return std::string(buffer.Data(), buffer.Length());
        };
        std::string listDir = bytes(info[0]);
        lq_run *run = lq_run_new();
        if (run == nullptr) {
            throw Napi::Error::New(env, "lq_run_new: out of memory");
        }
        if (info[1].IsBuffer() && lq_run_set_start_dir(run, bytes(info[1]).c_str()) != LQ_PASS) {
            lq_run_free(run);
            throw Napi::Error::New(env, "lq_run_set_start_dir: out of memory");
        }
        lq_run_set_judge_all(run, info[2].ToBoolean() ? 1 : 0);
        lq_run_set_threads(run, info[3].ToNumber().Uint32Value());

        auto context = std::make_unique<Context>();
        context->shared = shared_;
        // At most this many events wait for JavaScript; the run waits beyond.
        constexpr size_t kQueue = 256;
        context->deliver = Napi::ThreadSafeFunction::New(env, info[7].As<Napi::Function>(), "lindqvar", kQueue, 1);
        if (info[5].ToBoolean()) {
            lq_run_set_entry_callback(run, OnEntry, context.get());
        }
        if (info[6].ToBoolean()) {
            unsigned interval = info[4].ToNumber().Uint32Value();
            lq_run_set_progress_callback(run, OnProgress, context.get(), interval == 0 ? 1 : interval);
        }
        shared_->run = run;
        try {
            std::thread(Work, std::move(context), run, std::move(listDir)).detach();
        } catch (const std::system_error &error) {
            shared_->run = nullptr;
            lq_run_free(run);
            throw Napi::Error::New(env, std::string("no thread for the run: ") + error.what());
        }
    }

private:
    // Ends the run with LQ_CANCELLED within one block read, and its
    // callbacks send nothing more (index.js drops what is already queued).
    // Nothing when the run has ended.
    Napi::Value Cancel(const Napi::CallbackInfo &info)
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        if (shared_->run != nullptr) {
            lq_run_cancel(shared_->run);
        }
        return info.Env().Undefined();
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

Napi::Value Version(const Napi::CallbackInfo &info)
{
    Napi::Object value = Napi::Object::New(info.Env());
    value.Set("text", Napi::String::New(info.Env(), lq_version()));
    value.Set("number", Napi::Number::New(info.Env(), lq_version_number()));
    return value;
}

Napi::Object Init(Napi::Env env, Napi::Object exports)
{
    exports.Set("Verification", Verification::Define(env));
    exports.Set("libraryVersion", Napi::Function::New(env, Version, "libraryVersion"));
    return exports;
}

}  // namespace

NODE_API_MODULE(lindqvar, Init)
