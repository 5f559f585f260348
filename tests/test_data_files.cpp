// The data folder search: which folder stands for "data/" in the show's file
// names, in order (the working folder's data/, ZIRN_DATA, the installed
// share/zirn/data beside the program, the source tree for a program in its
// build tree), and what the not-found message says. The installed and moved
// program is held to the same order by install_test.sh.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>  // chdir, getcwd

namespace {

namespace fs = std::filesystem;

const std::string SOURCE_DATA = std::string(ZIRN_SOURCE_DIR) + "/data";

// Runs each case in a fresh scratch folder holding what the case asks for;
// the working folder and ZIRN_DATA are put back afterwards.
class DataFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        char templ[] = "/tmp/zirn-data-files.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        scratch = templ;
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        old_dir = here;
        const char* named = getenv("ZIRN_DATA");
        had_named = named != nullptr;
        if (named) old_named = named;
        unsetenv("ZIRN_DATA");
        ASSERT_EQ(chdir(scratch.c_str()), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
        if (had_named)
            setenv("ZIRN_DATA", old_named.c_str(), 1);
        else
            unsetenv("ZIRN_DATA");
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
    }
    std::string scratch;
    std::string old_dir;
    std::string old_named;
    bool had_named = false;
};

// The program's own installed place: ../share/zirn/data from its folder.
std::string installed_place()
{
    return (fs::path(executable_path()).parent_path() / "../share/zirn/data").lexically_normal().string();
}

TEST_F(DataFilesTest, FirstExistingFolderInOrderIsUsed)
{
    struct Case {
        const char* what;
        bool working_data;      // a data/ folder in the working folder
        const char* zirn_data;  // ZIRN_DATA relative to the scratch folder (null: unset)
        bool make_named;        // create that folder
        std::string expected;   // path for "data/metal.jpg"; "@" stands for the scratch folder
    } const cases[] = {
        {"the working folder's own data/ wins", true, "own", true, "data/metal.jpg"},
        {"the working folder's data/ alone", true, nullptr, false, "data/metal.jpg"},
        {"ZIRN_DATA when the working folder has no data/", false, "own", true, "@/own/metal.jpg"},
        {"ZIRN_DATA given relative is made absolute", false, "./own/../own", true, "@/own/metal.jpg"},
        // This test program lies in the build tree and has no share/zirn/data beside it.
        {"a missing ZIRN_DATA falls through to the source tree", false, "missing", false, SOURCE_DATA + "/metal.jpg"},
        {"nothing set: the source tree", false, nullptr, false, SOURCE_DATA + "/metal.jpg"},
        {"an empty ZIRN_DATA counts as unset", false, "", false, SOURCE_DATA + "/metal.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(scratch + "/data", ignored);
        fs::remove_all(scratch + "/own", ignored);
        if (c.working_data) fs::create_directory(scratch + "/data");
        if (c.make_named) fs::create_directory(scratch + "/own");
        if (c.zirn_data)
            setenv("ZIRN_DATA", c.zirn_data, 1);
        else
            unsetenv("ZIRN_DATA");
        std::string expected = c.expected;
        if (expected[0] == '@') expected = scratch + expected.substr(1);
        EXPECT_EQ(data_file_path("data/metal.jpg"), expected);
    }
}

TEST_F(DataFilesTest, NamesOutsideDataAreOpenedAsGiven)
{
    setenv("ZIRN_DATA", scratch.c_str(), 1);
    for (const char* name : {"/tmp/x/data/metal.jpg", "track.mp3", "./data/metal.jpg", "data", "data/", "database/x"})
        EXPECT_EQ(data_file_path(name), name);
    EXPECT_EQ(data_not_found_text("no/such/track.mp3"), "no/such/track.mp3 not found");
}

TEST_F(DataFilesTest, PlacesInSearchOrder)
{
    fs::create_directory(scratch + "/own");
    setenv("ZIRN_DATA", "own", 1);
    const std::vector<std::string> expected = {"./data", scratch + "/own", installed_place(), SOURCE_DATA};
    EXPECT_EQ(data_places(), expected);
    unsetenv("ZIRN_DATA");
    const std::vector<std::string> without = {"./data", installed_place(), SOURCE_DATA};
    EXPECT_EQ(data_places(), without);
}

// The document's own message while the working folder's data/ is searched;
// the folder named when it is another one. (A program with no folder at all
// is the installed one, in install_test.sh.)
TEST_F(DataFilesTest, NotFoundTextSaysWhereItLookedWhenNotTheWorkingFolder)
{
    fs::create_directory(scratch + "/data");
    EXPECT_EQ(data_not_found_text("data/bgnd4.jpg"), "data/bgnd4.jpg not found");
    fs::remove_all(scratch + "/data");
    fs::create_directory(scratch + "/own");
    setenv("ZIRN_DATA", (scratch + "/own").c_str(), 1);
    EXPECT_EQ(data_not_found_text("data/bgnd4.jpg"), "data/bgnd4.jpg not found (looked in " + scratch + "/own)");
    unsetenv("ZIRN_DATA");
    EXPECT_EQ(data_not_found_text("data/bgnd4.jpg"), "data/bgnd4.jpg not found (looked in " + SOURCE_DATA + ")");
}

// What the loaders open: the file from the folder the search picked, or the
// message the show ends with.
TEST_F(DataFilesTest, OpenDataFileOpensThroughTheSearchOrSaysWhy)
{
    fs::create_directory(scratch + "/own");
    fs::create_directory(scratch + "/own/grid.jpg");
    FILE* f = fopen((scratch + "/own/metal.jpg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("own metal", f);
    fclose(f);
    setenv("ZIRN_DATA", (scratch + "/own").c_str(), 1);
    struct Case {
        const char* name;
        std::string message;  // empty: opens, holding "own metal"
    } const cases[] = {
        {"data/metal.jpg", ""},
        {"data/grid.jpg", "data/grid.jpg (in " + scratch + "/own): Is a directory"},
        {"data/bgnd1.jpg", "data/bgnd1.jpg not found (looked in " + scratch + "/own)"},
        {"no/such/track.mp3", "no/such/track.mp3 not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char message[1024] = "untouched";
        FILE* file = open_data_file(c.name, message, sizeof message);
        if (c.message.empty()) {
            ASSERT_NE(file, nullptr) << message;
            char text[32] = {0};
            EXPECT_EQ(fread(text, 1, sizeof text - 1, file), 9u);
            EXPECT_STREQ(text, "own metal");
            fclose(file);
        } else {
            EXPECT_EQ(file, nullptr);
            EXPECT_EQ(std::string(message), c.message);
        }
    }
}

// A picture that is there but cannot be used is named with the folder that
// stood for data/ when it is not the working folder's: the user sees which
// copy of data/metal.jpg is broken.
TEST_F(DataFilesTest, PictureErrorsNameTheFolderThatStoodForData)
{
    fs::create_directory(scratch + "/own");
    FILE* f = fopen((scratch + "/own/metal.jpg").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("own metal", f);
    fclose(f);
    char message[1024] = "untouched";
    int width = 0;
    int height = 0;
    setenv("ZIRN_DATA", (scratch + "/own").c_str(), 1);
    EXPECT_EQ(read_picture("data/metal.jpg", 1024, width, height, message, sizeof message), nullptr);
    EXPECT_EQ(std::string(message).substr(0, std::string(message).find(": starts")),
              "data/metal.jpg (in " + scratch + "/own): Not a JPEG file");
    unsetenv("ZIRN_DATA");
    // The working folder's own data/ keeps the short name.
    fs::rename(scratch + "/own", scratch + "/data");
    EXPECT_EQ(read_picture("data/metal.jpg", 1024, width, height, message, sizeof message), nullptr);
    EXPECT_EQ(std::string(message).substr(0, std::string(message).find(": starts")), "data/metal.jpg: Not a JPEG file");
}

TEST(ExecutablePath, IsThisTestProgram)
{
    const std::string path = executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(fs::path(path).is_absolute());
    EXPECT_EQ(fs::path(path).filename(), "test_data_files");
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

}  // namespace
