// The main of the benchmarks that show windows: GTK, gtkmm and libadwaita
// set up on the main thread. Without a display they do not start.
#include <adwaita.h>
#include <benchmark/benchmark.h>
#include <gtkmm/init.h>

#include <cstdio>

#include "Platform/MainContext.h"

int main(int argc, char** argv) {
    Platform::markMainThread();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "%s needs a display: run it under xvfb-run\n", argv[0]);
        return 1;
    }
    Gtk::init_gtkmm_internals();
    adw_init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
