// Writes the tray's symbolic icons at build time, one SVG per drawing, into the folder given.
//
//     tandrel_tray_icons FOLDER

#include "app/TrayIconNames.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const auto& state : tandrel::trayIconDrawings()) {
        const auto path = std::filesystem::path(argv[1]) / (tandrel::trayIconName(state) + ".svg");
        std::ofstream out(path);
        out << tandrel::trayIconSvg(state);
        if (!out.flush()) {
            std::fprintf(stderr, "tandrel_tray_icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
