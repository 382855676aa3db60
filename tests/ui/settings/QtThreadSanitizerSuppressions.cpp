// Linked into the settings window's tests and the application's, which build that window.
#if defined(__SANITIZE_THREAD__)
// Qt is not built with ThreadSanitizer: the raster engine and image conversions of Qt GUI hand
// segments to Qt's own thread pools, whose locks and semaphores look racy from outside, and
// Qt's time conversion runs glibc's tzset, whose lock the sanitizer cannot see. Races in
// our code (discovery, capture and the transmitter under the view) are still reported.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Core*\n"
           "race:libQt6Gui*\n";
}
#endif
