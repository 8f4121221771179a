#include "foundation/SehGuard.h"

#include <string.h>
#if defined(__i386__)
#include <intrin.h>
#endif

// Exceptions that are C++ throws (g++'s own and the Microsoft compiler's)
// belong to the C++ run time, never to the guard.
static const DWORD kGccCxxException = 0x20474343;
static const DWORD kMsvcCxxException = 0xE06D7363;

static thread_local SehTranslatorFunction t_translator = nullptr;
// The innermost guard frame of this thread; its fault record receives the
// exception the handler accepts.
static thread_local tv::seh_detail::Fault* t_activeFault = nullptr;
// The translator that was in force before InstallSehTranslator (guarded
// calls run on the main thread only). A separate mark says whether ours is
// installed: "none before" is a null previous translator, and restoring
// must put that back too.
static SehTranslatorFunction g_previousTranslator = nullptr;
static bool g_translatorInstalled = false;

CSehException::CSehException(unsigned int code, const EXCEPTION_POINTERS* pointers) noexcept
    : m_code(code),
      m_address(pointers && pointers->ExceptionRecord ? pointers->ExceptionRecord->ExceptionAddress : nullptr) {}

void TranslateSehException(unsigned int code, EXCEPTION_POINTERS* pointers) {
    throw CSehException(code, pointers);
}

SehTranslatorFunction SetSehTranslator(SehTranslatorFunction translator) noexcept {
    SehTranslatorFunction previous = t_translator;
    t_translator = translator;
    return previous;
}

SehTranslatorFunction GetSehTranslator() noexcept { return t_translator; }

void InstallSehTranslator() noexcept {
    if (g_translatorInstalled) return;
    g_previousTranslator = SetSehTranslator(&TranslateSehException);
    g_translatorInstalled = true;
}

void RestoreSehTranslator() noexcept {
    if (!g_translatorInstalled) return;
    SetSehTranslator(g_previousTranslator);
    g_previousTranslator = nullptr;
    g_translatorInstalled = false;
}

// Decides, while the faulting stack is still there, whether the guard takes
// the exception, and copies what the translator will need.
static bool AcceptFault(const EXCEPTION_RECORD* record, const CONTEXT* context) {
    if (!record) return false;
    DWORD code = record->ExceptionCode;
    if (code == kGccCxxException || code == kMsvcCxxException) return false;
    tv::seh_detail::Fault* fault = t_activeFault;
    if (!fault || !t_translator) return false;
    fault->caught = true;
    fault->code = code;
    memcpy(&fault->record, record, sizeof(fault->record));
    fault->record.ExceptionRecord = nullptr; // a chained record lives on the dying stack
    if (context)
        memcpy(&fault->context, context, sizeof(fault->context));
    else
        memset(&fault->context, 0, sizeof(fault->context));
    return true;
}

namespace tv {
namespace seh_detail {

#if defined(__x86_64__)

// The filter of the guard's scope-table entry (called by
// __C_specific_handler in the search pass).
extern "C" __attribute__((used)) LONG tv_seh_guard_filter(EXCEPTION_POINTERS* pointers, void*) {
    if (pointers && AcceptFault(pointers->ExceptionRecord, pointers->ContextRecord))
        return EXCEPTION_EXECUTE_HANDLER;
    return EXCEPTION_CONTINUE_SEARCH;
}

// One scope-table entry covers the call; its target is the instruction after
// it, so an accepted exception unwinds the callee's frames and resumes here
// as if the call had returned. The labels are unique in this file: the
// function must never be inlined or cloned.
__attribute__((noinline, noclone)) static void CallInScope(void (*fn)(void*), void* context) {
    __asm__ __volatile__(
        ".Ltv_seh_guard_begin:\n\t"
        ".seh_handler __C_specific_handler, @except\n\t"
        ".seh_handlerdata\n\t"
        ".long 1\n\t"
        ".rva .Ltv_seh_guard_begin, .Ltv_seh_guard_end, tv_seh_guard_filter, .Ltv_seh_guard_end\n\t"
        ".text\n" ::: "memory");
    fn(context);
    __asm__ __volatile__(
        "nop\n"
        ".Ltv_seh_guard_end:\n\t"
        "nop\n" ::: "memory");
}

#elif defined(__i386__)

// An FS:[0] registration with room to jump back into the guard.
struct Registration {
    Registration* prev;
    void* handler;
    void* jump[5]; // __builtin_setjmp buffer
};

// Unwinds the registrations above ours (their handlers see the unwind), which
// leaves FS:[0] pointing at ours. RtlUnwind does not keep EBX, ESI and EDI.
static void UnwindTo(void* frame, EXCEPTION_RECORD* record) {
    void* unwind = reinterpret_cast<void*>(&RtlUnwind);
    __asm__ __volatile__(
        "pushl %%ebp\n\t"
        "pushl $0\n\t"
        "pushl %%ecx\n\t"
        "pushl $0\n\t"
        "pushl %%eax\n\t"
        "call *%%edx\n\t"
        "popl %%ebp\n"
        : "+a"(frame), "+c"(record), "+d"(unwind)
        :
        : "ebx", "esi", "edi", "memory", "cc");
}

extern "C" EXCEPTION_DISPOSITION __cdecl tv_seh_guard_handler(EXCEPTION_RECORD* record, void* frame,
                                                               CONTEXT* context, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    if (!AcceptFault(record, context)) return ExceptionContinueSearch;
    Registration* reg = static_cast<Registration*>(frame);
    UnwindTo(frame, record);
    __builtin_longjmp(reg->jump, 1);
}

__attribute__((noinline, noclone)) static void CallInScope(void (*fn)(void*), void* context) {
    volatile Registration reg;
    reg.handler = reinterpret_cast<void*>(&tv_seh_guard_handler);
    reg.prev = reinterpret_cast<Registration*>(__readfsdword(0));
    if (__builtin_setjmp(const_cast<void**>(reg.jump)) == 0) {
        __writefsdword(0, reinterpret_cast<DWORD>(&reg));
        fn(context);
    }
    // Normal return and the jump back from the handler both end here with
    // FS:[0] at our registration.
    __writefsdword(0, reinterpret_cast<DWORD>(reg.prev));
}

#else
#error "structured-exception guard: unsupported architecture"
#endif

bool RunUnderFrame(void (*fn)(void*), void* context, Fault* fault) {
    Fault* outer = t_activeFault;
    // Both thread-local slots exist before anything can fault, so the handler
    // never has to allocate them (the fault may be inside the heap).
    volatile SehTranslatorFunction touched = t_translator;
    (void)touched;
    fault->caught = false;
    fault->code = 0;
    t_activeFault = fault;
    CallInScope(fn, context);
    t_activeFault = outer;
    return !fault->caught;
}

void Translate(Fault* fault) {
    EXCEPTION_POINTERS pointers = {&fault->record, &fault->context};
    if (SehTranslatorFunction translator = GetSehTranslator()) translator(fault->code, &pointers);
    throw CSehException(fault->code, &pointers);
}

} // namespace seh_detail
} // namespace tv
