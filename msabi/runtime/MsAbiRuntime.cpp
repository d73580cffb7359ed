// The few pieces of the Microsoft C++ runtime that code compiled by clang in
// the Microsoft ABI needs and that Wine's msvcrt.dll does not export. Linked
// into every Microsoft-ABI binary of the project (the module's boundary layer
// and the test host).

// A noexcept function that an exception leaves ends the process, as the
// language requires.
extern "C" __declspec(dllimport) void __cdecl abort();

extern "C" void __cdecl __std_terminate() {
    abort();
}

namespace {

// The scalar deleting destructor of type_info. Run-time type descriptors are
// static objects and are never destroyed; the slot only has to exist.
void* __thiscall TypeInfoScalarDelete(void* self, unsigned /*flags*/) {
    return self;
}

}  // namespace

// The virtual table of type_info, which every run-time type descriptor the
// compiler emits points to.
extern "C" const void* const kTypeInfoVirtualTable[1] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<const void*>(&TypeInfoScalarDelete)};
