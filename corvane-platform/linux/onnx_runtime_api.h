// Our declarations of the ONNX Runtime C interface, API version 20 (ONNX Runtime 1.20). The library
// hands out one table of function pointers; only the slots this program calls are typed, the others
// are kept as untyped placeholders so that every typed slot sits at its published position.
// Every typed call returns a status that is null on success and must be released otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::platform::ort {

inline constexpr std::uint32_t kApiVersion = 20;

struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;

enum OrtLoggingLevel : int { kLogVerbose = 0, kLogInfo = 1, kLogWarning = 2, kLogError = 3, kLogFatal = 4 };
enum OrtErrorCode : int { kOk = 0, kFail = 1, kInvalidArgument = 2, kNoSuchFile = 3 };
// The runtime's graph optimisation scale: off, basic, extended, all (the third level).
enum GraphOptimizationLevel : int { kDisableAll = 0, kEnableBasic = 1, kEnableExtended = 2, kEnableAll = 99 };
enum ElementType : int { kElementFloat = 1 };
enum AllocatorType : int { kDeviceAllocator = 0, kArenaAllocator = 1 };
enum MemType : int { kMemTypeDefault = 0 };

struct OrtApi {
    OrtStatus* (*CreateStatus)(OrtErrorCode code, const char* message);  // 0
    OrtErrorCode (*GetErrorCode)(const OrtStatus* status);                // 1
    const char* (*GetErrorMessage)(const OrtStatus* status);              // 2
    OrtStatus* (*CreateEnv)(OrtLoggingLevel level, const char* log_id, OrtEnv** out);  // 3
    void* CreateEnvWithCustomLogger;                                                   // 4
    OrtStatus* (*EnableTelemetryEvents)(const OrtEnv* env);                            // 5
    OrtStatus* (*DisableTelemetryEvents)(const OrtEnv* env);                           // 6
    OrtStatus* (*CreateSession)(const OrtEnv* env, const char* model_path, const OrtSessionOptions* options,
                                OrtSession** out);  // 7
    void* CreateSessionFromArray;                   // 8
    OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                      const OrtValue* const* inputs, std::size_t input_count, const char* const* output_names,
                      std::size_t output_count, OrtValue** outputs);  // 9
    OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);      // 10
    void* slots_11_to_22[12];  // optimized model path … session log severity
    OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions* options, GraphOptimizationLevel level);  // 23
    OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int threads);                                // 24
    void* slots_25_to_29[5];  // inter-op threads, custom op domains
    OrtStatus* (*SessionGetInputCount)(const OrtSession* session, std::size_t* out);   // 30
    OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, std::size_t* out);  // 31
    void* slots_32_to_35[4];  // overridable initializers, type infos
    OrtStatus* (*SessionGetInputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                      char** out);  // 36
    OrtStatus* (*SessionGetOutputName)(const OrtSession* session, std::size_t index, OrtAllocator* allocator,
                                       char** out);  // 37
    void* slots_38_to_48[11];  // overridable initializer name, run options, CreateTensorAsOrtValue
    OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* data, std::size_t data_bytes,
                                                 const std::int64_t* shape, std::size_t shape_len,
                                                 ElementType type, OrtValue** out);  // 49
    void* IsTensor;                                                                  // 50
    OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);                 // 51
    void* slots_52_to_60[9];  // string tensors, type info casts, tensor element type
    OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, std::size_t* out);  // 61
    OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, std::int64_t* values,
                                std::size_t count);  // 62
    void* slots_63_to_64[2];  // symbolic dimensions, element count
    OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);  // 65
    void* slots_66_to_68[3];  // type info, value type, CreateMemoryInfo
    OrtStatus* (*CreateCpuMemoryInfo)(AllocatorType type, MemType mem_type, OrtMemoryInfo** out);  // 69
    void* slots_70_to_75[6];  // memory info queries, AllocatorAlloc
    OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* pointer);  // 76
    void* AllocatorGetInfo;                                               // 77
    OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);     // 78
    void* slots_79_to_91[13];  // free dimension overrides, sequence values, kernel helpers
    void (*ReleaseEnv)(OrtEnv*);                                      // 92
    void (*ReleaseStatus)(OrtStatus*);                                // 93
    void (*ReleaseMemoryInfo)(OrtMemoryInfo*);                        // 94
    void (*ReleaseSession)(OrtSession*);                              // 95
    void (*ReleaseValue)(OrtValue*);                                  // 96
    void (*ReleaseRunOptions)(OrtRunOptions*);                        // 97
    void* ReleaseTypeInfo;                                            // 98
    void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);  // 99
    void (*ReleaseSessionOptions)(OrtSessionOptions*);                // 100
};

static_assert(offsetof(OrtApi, SetSessionGraphOptimizationLevel) == 23 * sizeof(void*));
static_assert(offsetof(OrtApi, SessionGetInputName) == 36 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(OrtApi, GetDimensionsCount) == 61 * sizeof(void*));
static_assert(offsetof(OrtApi, GetTensorTypeAndShape) == 65 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(OrtApi, GetAllocatorWithDefaultOptions) == 78 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseEnv) == 92 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == 100 * sizeof(void*));

struct OrtApiBase {
    const OrtApi* (*GetApi)(std::uint32_t version);
    const char* (*GetVersionString)();
};

using GetApiBaseFn = const OrtApiBase* (*)();

}  // namespace corvane::platform::ort
