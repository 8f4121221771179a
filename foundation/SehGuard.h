#pragma once
// Turning a structured exception (an access violation and the like) raised
// inside a call into a system library into a C++ exception, CSehException.
//
// g++ cannot catch structured exceptions and has no working
// _set_se_translator, so the guarded call runs below a frame-based handler
// of our own (a scope-table entry on x86_64, an FS:[0] registration on
// i686). The handler only accepts the exception while a translator is in
// force on the thread; then the stack is unwound to the guard, and the
// translator is called there, outside the handler, with copies of the
// exception record and context. C++ exceptions pass through untouched.
//
// Protocol around a call into msi.dll:
//     InstallSehTranslator();
//     try { r = RunSehGuarded([&] { return MsiSomething(...); }); }
//     catch (const CSehException&) { r = ERROR_MOD_NOT_FOUND; }
//     RestoreSehTranslator();
// CallMsiGuarded() does exactly that.
#include <windows.h>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// The structured exception that a guarded call raised. Only values are kept:
// the exception pointers of the fault point into a stack that is gone by the
// time anyone catches this.
class CSehException {
public:
    CSehException(unsigned int code, const EXCEPTION_POINTERS* pointers) noexcept;
    CSehException(const CSehException&) = default;
    CSehException& operator=(const CSehException&) = default;
    virtual ~CSehException() = default;

    unsigned int code() const noexcept { return m_code; }
    // Where the fault happened (an address in the faulting module), or null.
    const void* address() const noexcept { return m_address; }

private:
    unsigned int m_code;
    const void* m_address;
};

// A translator in the shape of the run time's: it is called with the code
// and the exception pointers and is expected to throw.
typedef void (*SehTranslatorFunction)(unsigned int, EXCEPTION_POINTERS*);

// Throws CSehException {code, pointers}; never returns.
[[noreturn]] void TranslateSehException(unsigned int code, EXCEPTION_POINTERS* pointers);

// The thread's translator, like _set_se_translator: sets it and returns the
// one in force before (null when none).
SehTranslatorFunction SetSehTranslator(SehTranslatorFunction translator) noexcept;
SehTranslatorFunction GetSehTranslator() noexcept;

// Install TranslateSehException around a guarded call, and put the previous
// translator back afterwards (see the protocol above).
void InstallSehTranslator() noexcept;
void RestoreSehTranslator() noexcept;

namespace tv {
namespace seh_detail {

struct Fault {
    bool caught;
    unsigned int code;
    EXCEPTION_RECORD record;
    CONTEXT context;
};

// Runs fn(context) below the guard frame. Returns false when a structured
// exception was accepted (translator in force); *fault then describes it.
// fn must not let a C++ exception escape (RunSehGuarded catches them first).
bool RunUnderFrame(void (*fn)(void*), void* context, Fault* fault);

// Calls the thread's translator with the fault; throws CSehException if the
// translator returns.
[[noreturn]] void Translate(Fault* fault);

} // namespace seh_detail

// Runs f() under the guard and returns its result. A structured exception
// inside f reaches the thread's translator (normally: CSehException is
// thrown); without a translator in force it is not handled here at all.
template <class F>
auto RunSehGuarded(F&& f) -> decltype(f()) {
    using R = decltype(f());
    struct Call {
        std::remove_reference_t<F>* f;
        std::conditional_t<std::is_void<R>::value, char, std::optional<R>> result;
        std::exception_ptr error;
        static void Thunk(void* p) {
            Call* c = static_cast<Call*>(p);
            try {
                if constexpr (std::is_void<R>::value)
                    (*c->f)();
                else
                    c->result.emplace((*c->f)());
            } catch (...) {
                c->error = std::current_exception();
            }
        }
    } call{&f, {}, nullptr};
    seh_detail::Fault fault;
    if (!seh_detail::RunUnderFrame(&Call::Thunk, &call, &fault)) seh_detail::Translate(&fault);
    if (call.error) std::rethrow_exception(call.error);
    if constexpr (!std::is_void<R>::value) return std::move(*call.result);
}

// The whole protocol around one call into msi.dll: a structured exception
// inside f makes the call count as failed with failValue (normally
// ERROR_MOD_NOT_FOUND, 126, or ERROR_PROC_NOT_FOUND, 127).
template <class F>
auto CallMsiGuarded(F&& f, decltype(f()) failValue) -> decltype(f()) {
    using R = decltype(f());
    InstallSehTranslator();
    R r = failValue;
    try {
        r = RunSehGuarded(f);
    } catch (const CSehException&) {
        r = failValue;
    } catch (...) {
        RestoreSehTranslator();
        throw;
    }
    RestoreSehTranslator();
    return r;
}

} // namespace tv
