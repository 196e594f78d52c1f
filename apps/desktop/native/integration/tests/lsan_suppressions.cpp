// Qt's D-Bus tray and X platform keep a few allocations to the end of the process, after the
// application object is gone; they are Qt's, not ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libQt6DBus.so\n"
         "leak:libQt6XcbQpa.so\n"
         "leak:libX11.so\n"
         "leak:libxcb.so\n";
}
