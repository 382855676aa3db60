/*
 * Checks how desktop entry files are parsed, indexed and matched to running programs. The first
 * tests call DesktopEntry's static functions on literal texts and need no files. The fixture then
 * builds a user folder, a system folder and a program folder under a temporary root; a test writes
 * its entries there first and calls scan() afterwards, since the index is built from what is on
 * disk at that moment. The remaining tests look at which entries survive the scan and which one
 * match() picks for an executable.
 */
#include "platform/workspace/DesktopEntryIndex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

TEST(DesktopEntryTest, ReadsTheMainGroupOfAnApplicationEntry)
{
    // Each oddity guards one rule: spaces around "=" and at the end of a value are trimmed, the
    // first of two equal keys wins, and keys of a later group must not replace those of the main
    // one. With an empty language the bracketed names are passed over.
    auto entry = DesktopEntry::parse("# comment\n"
                                     "[Desktop Entry]\n"
                                     "Type=Application\n"
                                     "Name=Text Editor\n"
                                     "Name[de]=Texteditor\n"
                                     "Name[de_CH]=Texteditor (CH)\n"
                                     "Name[sr@latin]=Uređivač\n"
                                     "Icon = org.gnome.TextEditor \n"
                                     "Exec=gnome-text-editor %U\n"
                                     "TryExec=/usr/bin/gnome-text-editor\n"
                                     "NoDisplay=true\n"
                                     "Name=ignored second occurrence\n"
                                     "\n"
                                     "[Desktop Action new-window]\n"
                                     "Name=New Window\n"
                                     "Exec=other-program --new-window\n"
                                     "Icon=other\n",
        "");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "Text Editor");
    EXPECT_EQ(entry->icon, "org.gnome.TextEditor");
    EXPECT_EQ(entry->execProgram, "gnome-text-editor");
    EXPECT_EQ(entry->tryExecProgram, "/usr/bin/gnome-text-editor");
    EXPECT_TRUE(entry->noDisplay);
    EXPECT_FALSE(entry->hidden);
}

TEST(DesktopEntryTest, PicksTheNameForTheLanguage)
{
    // The most specific name wins and the encoding is ignored: "de_CH.UTF-8" finds "de_CH", while
    // "de_AT.UTF-8" has no key of its own and falls back to "de". A modifier counts on both sides,
    // so "sr_RS@latin" prefers "sr@latin" to "sr", and plain "fr_FR" does not take "fr_FR@euro"
    // but ends at the unlocalised name.
    const std::string text = "[Desktop Entry]\nType=Application\nName=Editor\nName[de]=DE\nName[de_CH]=DE-CH\n"
                             "Name[sr@latin]=SR-LATIN\nName[sr]=SR\nName[fr_FR@euro]=FR-EURO\n";
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "", "Editor" },
        { "C", "Editor" },
        { "POSIX", "Editor" },
        { "de_CH.UTF-8", "DE-CH" },
        { "de_AT.UTF-8", "DE" },
        { "de", "DE" },
        { "sr_RS@latin", "SR-LATIN" },
        { "sr_RS", "SR" },
        { "fr_FR.ISO-8859-15@euro", "FR-EURO" },
        { "fr_FR", "Editor" },
        { "ja_JP.UTF-8", "Editor" },
    };
    for (auto [language, expected] : cases)
        EXPECT_EQ(DesktopEntry::parse(text, language)->name, expected) << language;
}

TEST(DesktopEntryTest, RejectsWhatIsNotAnApplication)
{
    // Every text lacks something required: the main group header, the Application type or a name.
    const std::string_view cases[] = {
        "", "Type=Application\nName=No group\n", "[Desktop Action x]\nType=Application\nName=Wrong group\n",
        "[Desktop Entry]\nType=Link\nName=A link\nURL=https://example.invalid\n", "[Desktop Entry]\nName=No type\n",
        "[Desktop Entry]\nType=Application\n", // no name
    };
    for (auto text : cases)
        EXPECT_FALSE(DesktopEntry::parse(text, "")) << text;
}

TEST(DesktopEntryTest, AHiddenEntryIsReportedAsSuchWhateverElseItHolds)
{
    // There is neither a type nor a name here, which would otherwise make parse() return nothing.
    // The entry has to come back so that a user's file holding just this key can mask a system
    // entry of the same id.
    auto entry = DesktopEntry::parse("[Desktop Entry]\nHidden=true\n", "");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->hidden);
}

TEST(DesktopEntryTest, UndoesTheValueEscapes)
{
    // Once C++ has read the literal, the value is A\sB\tC\\D\qE. "\s" becomes a space, "\t" a tab
    // and "\\" one backslash, while the unknown "\q" keeps both of its characters.
    auto entry = DesktopEntry::parse("[Desktop Entry]\nType=Application\nName=A\\sB\\tC\\\\D\\qE\n", "");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "A B\tC\\D\\qE");
}

TEST(DesktopEntryTest, FindsTheProgramOfAnExecLine)
{
    // Quotes let a program path hold spaces, and \" inside them stands for a plain quote. A
    // leading env, bare or with its path, is skipped together with its assignments: "/usr/bin/env
    // FOO=1 tool" gives "tool". When no program is left the result is empty.
    const std::pair<std::string_view, std::string_view> cases[] = {
        { "firefox %u", "firefox" },
        { "  /usr/bin/vlc --started-from-file %U", "/usr/bin/vlc" },
        { "\"/opt/My App/bin/run\" --flag", "/opt/My App/bin/run" },
        { "\"/opt/quote\\\"d/app\" x", "/opt/quote\"d/app" },
        { "env GDK_BACKEND=x11 LANG=C /opt/tool/tool %F", "/opt/tool/tool" },
        { "/usr/bin/env FOO=1 tool", "tool" },
        { "env", "" },
        { "", "" },
        { "\"\" x", "" },
    };
    for (auto [exec, program] : cases)
        EXPECT_EQ(DesktopEntry::programOfExec(exec), program) << exec;
}

TEST(DesktopEntryTest, NamesEntriesAfterTheirPathUnderTheFolder)
{
    // The suffix is dropped and each folder separator turns into "-", so an entry in a subfolder
    // gets an id of its own.
    EXPECT_EQ(DesktopEntry::idForRelativePath("org.mozilla.firefox.desktop"), "org.mozilla.firefox");
    EXPECT_EQ(DesktopEntry::idForRelativePath("kde4/kate.desktop"), "kde4-kate");
}

// Application folders and a PATH folder under a temporary root.
class DesktopFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A run that was cut short may have left a folder of the same name, whose entries would
        // show up in the scan.
        fs::remove_all(root_);
        fs::create_directories(user_);
        fs::create_directories(system_);
        fs::create_directories(bin_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Adds the group header but no type, so a test can write an entry that holds only Hidden. The
    // parent is created first for names such as "kde4/kate.desktop", and the temporary stream
    // closes at the end of its statement, so the text is on disk before a scan.
    void write(const fs::path& folder, const std::string& relative, const std::string& body)
    {
        fs::create_directories((folder / relative).parent_path());
        std::ofstream(folder / relative) << "[Desktop Entry]\n" << body;
    }
    // The extra text is appended as it is, so each line in it must bring its own newline.
    void app(const fs::path& folder, const std::string& relative, const std::string& name, const std::string& exec,
        const std::string& extra = {})
    {
        write(folder, relative, "Type=Application\nName=" + name + "\nExec=" + exec + "\n" + extra);
    }
    void executable(const std::string& name)
    {
        std::ofstream(bin_ / name) << "#!/bin/sh\n";
        fs::permissions(bin_ / name, fs::perms::owner_all);
    }
    // The order of the folders is their precedence: the user's entry wins over a system entry with
    // the same id.
    DesktopEntryIndex scan() { return DesktopEntryIndex::scan({ user_, system_ }, "", { bin_ }); }

    // Must stay declared ahead of the three folders below, whose initialisers use it. The pid and
    // the test name keep tests that run at the same time apart.
    fs::path root_ = fs::temp_directory_path()
        / ("tandrel-desktop-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path user_ = root_ / "home/applications";
    fs::path system_ = root_ / "usr/share/applications";
    fs::path bin_ = root_ / "bin";
};

TEST_F(DesktopFolders, TheUsersFolderOverridesAndHidesSystemEntries)
{
    app(system_, "editor.desktop", "System Editor", "editor");
    app(user_, "editor.desktop", "My Editor", "editor");
    app(system_, "player.desktop", "Player", "player");
    write(user_, "player.desktop", "Hidden=true\n");
    app(system_, "kde4/kate.desktop", "Kate", "kate");
    write(system_, "link.desktop", "Type=Link\nName=L\n");
    std::ofstream(system_ / "notes.txt") << "not an entry";

    auto index = scan();
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& entry : index.entries())
        seen.emplace_back(entry.id, entry.name);
    // Four files drop out: the system editor is overridden, the player is masked by the user's
    // hidden entry, the link is not an application and the text file is not an entry.
    EXPECT_EQ(seen,
        (std::vector<std::pair<std::string, std::string>> { { "editor", "My Editor" }, { "kde4-kate", "Kate" } }));
    ASSERT_TRUE(index.entryForFile(user_ / "editor.desktop"));
    EXPECT_EQ(index.entryForFile(user_ / "editor.desktop")->id, "editor");
    // The overridden file gives no entry, although its id is in the index through the user's file.
    EXPECT_FALSE(index.entryForFile(system_ / "editor.desktop"));
}

TEST_F(DesktopFolders, MatchesProcessesToTheirEntries)
{
    executable("firefox");
    app(system_, "org.mozilla.firefox.desktop", "Firefox", "firefox %u"); // found on PATH
    app(system_, "vlc.desktop", "VLC", "/usr/bin/vlc --started-from-file %U"); // absolute
    app(system_, "org.gnome.Nautilus.desktop", "Files", "sh -c 'exec nautilus'"); // id only
    app(system_, "wrapped.desktop", "Wrapped", "/opt/wrapped/launch.sh", "TryExec=/opt/wrapped/real\n");
    app(system_, "shell-tool.desktop", "Shell Tool", "bash -c tool"); // a launcher
    app(system_, "launched.desktop", "Launched", "something-else");

    auto index = scan();
    // Turns a null match into "(none)", so a failure prints ids instead of dereferencing null.
    auto idOf = [&](const std::string& exe, const std::string& launched = {}) {
        const auto* entry = index.match(exe, launched);
        return entry ? entry->id : std::string("(none)");
    };
    EXPECT_EQ(idOf((bin_ / "firefox").native()), "org.mozilla.firefox");
    EXPECT_EQ(idOf("/usr/lib/firefox/firefox"), "org.mozilla.firefox"); // the wrapper's real binary, by name
    EXPECT_EQ(idOf("/usr/bin/vlc"), "vlc");
    // The Exec program is sh, so the match rests on the last part of the id, "Nautilus", compared
    // without regard to case.
    EXPECT_EQ(idOf("/usr/bin/nautilus"), "org.gnome.Nautilus");
    // Exec names launch.sh, so this process is found through TryExec.
    EXPECT_EQ(idOf("/opt/wrapped/real"), "wrapped");
    // An entry does run bash, but a shell may be running anything, so it must not stand for that
    // entry.
    EXPECT_EQ(idOf("/usr/bin/bash"), "(none)");
    EXPECT_EQ(idOf("/usr/bin/sh"), "(none)");
    EXPECT_EQ(idOf("/usr/bin/unrelated"), "(none)");
    EXPECT_EQ(idOf(""), "(none)");
    // The file the process was launched from decides before the executable is looked at: the same
    // bash gave no match above.
    EXPECT_EQ(idOf("/usr/bin/bash", (system_ / "launched.desktop").native()), "launched");
    // A launched file that is not an entry leaves the other rules to decide.
    EXPECT_EQ(idOf("/usr/bin/vlc", "/nowhere/x.desktop"), "vlc");
}

TEST_F(DesktopFolders, PrefersTheEntryNamedAfterTheProgramThenADisplayedOne)
{
    // The file names put the wrong candidate first in alphabetical order both times, so simply
    // taking the first match would fail.
    app(system_, "a-private-window.desktop", "Private Browsing", "browser --private-window");
    app(system_, "browser.desktop", "Browser", "browser %u");
    app(system_, "b-hidden-helper.desktop", "Helper", "helper", "NoDisplay=true\n");
    app(system_, "c-shown-helper.desktop", "Helper Shown", "helper");

    auto index = scan();
    EXPECT_EQ(index.match("/usr/bin/browser", "")->id, "browser");
    EXPECT_EQ(index.match("/usr/bin/helper", "")->id, "c-shown-helper");
}

} // namespace
} // namespace tandrel
