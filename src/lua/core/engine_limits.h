// The engine's fixed limits and sizes. Changing one changes what programs
// can do and the messages they see, so each is a documented constant.
#pragma once

namespace kv {

constexpr unsigned MAX_NATIVE_DEPTH = 200;          // native calls, resumes, syntax levels, chunk records
constexpr unsigned MAX_NATIVE_DEPTH_HANDLER = 224;  // beyond: "error in error handling"
constexpr int MAX_CALL_RECORDS = 20000;
constexpr int MAX_STACK_REQUEST = 8000;
constexpr int BASIC_STACK = 40;
constexpr int EXTRA_STACK = 5;
constexpr int BASIC_CALL_RECORDS = 8;
constexpr int MIN_STACK = 20;  // slots a native function gets on entry
constexpr int STRING_TABLE_MIN = 32;
constexpr int MAX_TAG_LOOP = 100;  // chained __index / __newindex
constexpr int MAX_HASH_LOG = 26;   // 2^26 nodes
constexpr int MAX_ARRAY_LOG = 26;
constexpr int MAX_REGISTERS = 250;
constexpr int ID_SIZE = 60;
constexpr int STRING_BUFFER_MIN = 32;
constexpr unsigned GC_STEP_SIZE = 1024;
constexpr int GC_PAUSE = 110;
constexpr int GC_STEPMUL = 200;
constexpr int HASH_SAMPLE_LIMIT = 32;  // longer strings hash a sample of their bytes

}  // namespace kv
