// Loading the program's own ONNX Runtime by absolute path, and model sessions over it.
#include "onnx_runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "corvane/platform/program_dir.h"

namespace corvane::platform {
namespace fs = std::filesystem;
namespace {

// Loads the ONNX Runtime library once per process and runs model sessions on it. The first
// onnx_runtime() call loads the library under the mutex and stores the outcome, success or error
// text, in this one cell; later calls answer from it. OnnxSession::open then turns a model file
// into a session with its first input and output names, and run() feeds one float tensor through
// and copies the result out. Sessions hold a pointer to the runtime inside the cell, so a stored
// success must stay where it is for as long as any session lives.
struct RuntimeCell {
    std::mutex mutex;
    std::optional<fs::path> path_override;
    std::optional<std::expected<OnnxRuntime, std::string>> outcome;
};

RuntimeCell& cell() {
    static RuntimeCell c;
    return c;
}

// "verbose", "info", "warning" or "fatal" in ORT_LOG choose another level than error.
ort::OrtLoggingLevel log_level() {
    // An unset variable and an unknown word both end at the error level; the match is exact, so
    // "INFO" counts as unknown.
    const char* v = std::getenv("ORT_LOG");
    const std::string_view s = v ? v : "";
    if (s == "verbose") return ort::kLogVerbose;
    if (s == "info") return ort::kLogInfo;
    if (s == "warning") return ort::kLogWarning;
    if (s == "fatal") return ort::kLogFatal;
    return ort::kLogError;
}

std::expected<OnnxRuntime, std::string> load_runtime(const fs::path& path) {
    const auto load_error = [&](std::string_view why) {
        return std::unexpected("无法加载 ONNX Runtime 动态库 (" + path.string() + "): " + std::string(why));
    };
    // RTLD_LOCAL: the runtime's symbols stay out of the program's namespace.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror() may itself return null, hence the fallback text.
    if (!library) {
        const char* why = ::dlerror();
        return load_error(why ? why : "dlopen failed");
    }
    // A null at any step of this chain (symbol, base, table) carries through to the single check
    // on api below. GetApi returns null when the library does not support the requested API
    // version.
    auto get_base = reinterpret_cast<ort::GetApiBaseFn>(::dlsym(library, "OrtGetApiBase"));
    const ort::OrtApiBase* base = get_base ? get_base() : nullptr;
    const ort::OrtApi* api = base ? base->GetApi(ort::kApiVersion) : nullptr;
    if (!api) {
        ::dlclose(library);
        return load_error("OrtGetApiBase / GetApi(20) unavailable");
    }
    // Built before the environment exists because take_status_message needs rt.api to read and
    // release a failed status.
    OnnxRuntime rt{library, api, nullptr, nullptr, base->GetVersionString ? base->GetVersionString() : ""};
    if (auto* status = api->CreateEnv(log_level(), "corvane-ppocrv5", &rt.env))
        return std::unexpected("初始化 ONNX Runtime 环境失败: " + take_status_message(rt, status));
    // The runtime's usage reports are not wanted from a desktop tool.
    if (auto* status = api->DisableTelemetryEvents(rt.env)) api->ReleaseStatus(status);
    if (auto* status = api->CreateCpuMemoryInfo(ort::kArenaAllocator, ort::kMemTypeDefault, &rt.cpu_memory))
        return std::unexpected("初始化 ONNX Runtime 环境失败: " + take_status_message(rt, status));
    return rt;
}

}  // namespace

// An unknown program folder gives an empty path, not a bare file name, which dlopen would look up
// in the system's library folders.
fs::path default_onnx_runtime_path() {
    const fs::path dir = program_library_dir();
    return dir.empty() ? fs::path{} : dir / std::string(kOnnxRuntimeFileName);
}

// Only read while no outcome is stored, so it has to be set before the first onnx_runtime() call
// or after a failure was reset.
void set_onnx_runtime_path_for_tests(fs::path path) {
    std::lock_guard lock(cell().mutex);
    cell().path_override = std::move(path);
}

// Clears a stored failure only, so the next onnx_runtime() call tries again. A loaded runtime is
// kept because open sessions point into it.
void reset_onnx_runtime_failure() {
    std::lock_guard lock(cell().mutex);
    if (cell().outcome && !cell().outcome->has_value()) cell().outcome.reset();
}

// The lock is held during the load, so threads arriving together wait and share one outcome. The
// returned pointer refers to the static cell and stays valid after the lock is released.
std::expected<const OnnxRuntime*, std::string> onnx_runtime() {
    auto& c = cell();
    std::lock_guard lock(c.mutex);
    if (!c.outcome) c.outcome = load_runtime(c.path_override.value_or(default_onnx_runtime_path()));
    if (!*c.outcome) return std::unexpected(c.outcome->error());
    return &**c.outcome;
}

// Loads the runtime if that has not happened yet, and gives a load failure the Ocr kind that the
// stored text lacks.
PpocrOutcome<std::string> onnx_runtime_version() {
    auto rt = onnx_runtime();
    if (!rt) return std::unexpected(PlatformError{PlatformErrorKind::Ocr, rt.error()});
    return (*rt)->version;
}

// The message belongs to the status, so it is copied before the release. Call this once per status
// and do not use the status afterwards.
std::string take_status_message(const OnnxRuntime& rt, ort::OrtStatus* status) {
    const char* m = rt.api->GetErrorMessage(status);
    std::string text = m ? m : "unknown ONNX Runtime error";
    rt.api->ReleaseStatus(status);
    return text;
}

std::expected<OnnxSession, std::string> OnnxSession::open(const OnnxRuntime& rt, const fs::path& model, int threads) {
    const ort::OrtApi& api = *rt.api;
    ort::OrtSessionOptions* options = nullptr;
    if (auto* s = api.CreateSessionOptions(&options)) return std::unexpected(take_status_message(rt, s));
    // From here on failures are collected instead of returned, so that the options are released in
    // one place. A non-empty error makes the later steps skip themselves.
    std::string error;
    if (auto* s = api.SetSessionGraphOptimizationLevel(options, ort::kEnableAll)) error = take_status_message(rt, s);
    if (error.empty())
        if (auto* s = api.SetIntraOpNumThreads(options, threads)) error = take_status_message(rt, s);
    ort::OrtSession* session = nullptr;
    if (error.empty())
        if (auto* s = api.CreateSession(rt.env, model.c_str(), options, &session)) error = take_status_message(rt, s);
    api.ReleaseSessionOptions(options);
    if (!error.empty()) return std::unexpected(error);

    // Takes ownership of the session at once, so the early returns below release it through the
    // destructor.
    OnnxSession out(rt, session);
    ort::OrtAllocator* allocator = nullptr;
    if (auto* s = api.GetAllocatorWithDefaultOptions(&allocator)) return std::unexpected(take_status_message(rt, s));
    for (auto [getter, target] : {std::pair{api.SessionGetInputName, &out.m_input_name},
                                  std::pair{api.SessionGetOutputName, &out.m_output_name}}) {
        char* name = nullptr;
        // Index 0 means that only the first input and first output are ever used. The runtime
        // allocates the name, so it is copied and then freed with the same allocator.
        if (auto* s = getter(session, 0, allocator, &name)) return std::unexpected(take_status_message(rt, s));
        *target = name;
        if (auto* s = api.AllocatorFree(allocator, name)) api.ReleaseStatus(s);
    }
    return out;
}

// Nulling the source's session keeps its destructor from releasing the session that now belongs to
// the new object.
OnnxSession::OnnxSession(OnnxSession&& other) noexcept
    : m_rt(other.m_rt),
      m_session(std::exchange(other.m_session, nullptr)),
      m_input_name(std::move(other.m_input_name)),
      m_output_name(std::move(other.m_output_name)) {}

OnnxSession::~OnnxSession() {
    if (m_session) m_rt->api->ReleaseSession(m_session);
}

std::expected<FloatTensor, std::string> OnnxSession::run(std::vector<float>& input,
                                                         const std::vector<std::int64_t>& shape) {
    const ort::OrtApi& api = *m_rt->api;
    ort::OrtValue* in = nullptr;
    // The tensor borrows the caller's buffer without copying it, so input must not be resized or
    // freed until the value is released. The length is given in bytes, not elements.
    if (auto* s = api.CreateTensorWithDataAsOrtValue(m_rt->cpu_memory, input.data(), input.size() * sizeof(float),
                                                     shape.data(), shape.size(), ort::kElementFloat, &in))
        return std::unexpected(take_status_message(*m_rt, s));
    const char* in_name = m_input_name.c_str();
    const char* out_name = m_output_name.c_str();
    // Left null so that Run allocates the output itself; its size is known only after the run.
    ort::OrtValue* out = nullptr;
    auto* run_status = api.Run(m_session, nullptr, &in_name, &in, 1, &out_name, 1, &out);
    // Released before the status is checked, so success and failure both pass through it.
    api.ReleaseValue(in);
    if (run_status) return std::unexpected(take_status_message(*m_rt, run_status));

    FloatTensor tensor;
    std::string error;
    ort::OrtTensorTypeAndShapeInfo* info = nullptr;
    std::size_t dims = 0;
    void* data = nullptr;
    if (auto* s = api.GetTensorTypeAndShape(out, &info)) {
        error = take_status_message(*m_rt, s);
    } else {
        if (auto* s2 = api.GetDimensionsCount(info, &dims)) error = take_status_message(*m_rt, s2);
        // dims is still 0 if the count failed, which leaves the shape empty. GetDimensions needs
        // the space allocated beforehand.
        tensor.shape.resize(dims);
        if (error.empty() && dims > 0)
            if (auto* s3 = api.GetDimensions(info, tensor.shape.data(), dims)) error = take_status_message(*m_rt, s3);
        api.ReleaseTensorTypeAndShapeInfo(info);
    }
    if (error.empty())
        if (auto* s = api.GetTensorMutableData(out, &data)) error = take_status_message(*m_rt, s);
    if (error.empty()) {
        // Multiplies the dimensions: {1, 3, 4} gives 12 values, while {1, 0, 4} gives 0. A shape
        // without dimensions also gives 0, and a negative dimension counts as zero.
        std::size_t count = dims ? 1 : 0;
        for (auto d : tensor.shape) count *= d > 0 ? std::size_t(d) : 0;
        const float* values = static_cast<const float*>(data);
        tensor.values.assign(values, values + count);
    }
    // The data pointer refers to memory owned by this value, so the release has to follow the copy
    // into tensor.values.
    api.ReleaseValue(out);
    if (!error.empty()) return std::unexpected(error);
    return tensor;
}

}  // namespace corvane::platform
