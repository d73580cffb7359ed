// The start of a console program built in the Microsoft C++ ABI without
// Microsoft's C runtime library, which would otherwise bring it: the
// arguments from msvcrt.dll, the static constructors of the .CRT$XC*
// sections, then main, and exit with its status (which runs the destructors
// registered with atexit). For the example hosts (HostToolchain.cmake.in).

extern "C" {
struct StartupInfo {
    int newMode;
};
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** environment, int expandWildcards,
                                                StartupInfo* info);
using Initializer = void(__cdecl*)();
__declspec(dllimport) void __cdecl _initterm(Initializer* first, Initializer* end);
__declspec(dllimport) __declspec(noreturn) void __cdecl exit(int status);
int __cdecl main(int argc, char** argv);
}

// The linker orders the sections of .CRT by the text after "$": every
// compiler-made initializer (.CRT$XCU) lies between these two.
#pragma section(".CRT$XCA", read)
#pragma section(".CRT$XCZ", read)
__declspec(allocate(".CRT$XCA")) Initializer kFirstInitializer = nullptr;
__declspec(allocate(".CRT$XCZ")) Initializer kEndOfInitializers = nullptr;

extern "C" void __cdecl mainCRTStartup() {
    int argc = 0;
    char** argv = nullptr;
    char** environment = nullptr;
    StartupInfo info{0};
    __getmainargs(&argc, &argv, &environment, 0, &info);
    _initterm(&kFirstInitializer + 1, &kEndOfInitializers);
    exit(main(argc, argv));
}
