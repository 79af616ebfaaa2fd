// A PDF module as another build of the program would make it: its own
// interface, and a table the program must never call.
extern "C" __attribute__((visibility("default")))
const char pedigreePdfModuleInterface[] = "pdf-of-another-build";

extern "C" __attribute__((visibility("default"))) const void* pedigreePdfModule() {
  __builtin_trap();
}
