// The model's view of the launch definitions: keeping the scheduler on a moved app, and whether the
// Shredder's watcher is loaded.

#include "AppTestSupport.hpp"

#include "KelvaraApp/Model/AutomationModel.hpp"
#include "KelvaraApp/Model/ShredderModel.hpp"

#include "Support/Plists.hpp"
#include "VoradezEdad/Automation/LaunchAgents.hpp"
#include "VoradezEdad/Core/FS.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace kelvara::test {
namespace {

using vz::test::plistDict;
using vz::test::plistFlag;
using vz::test::plistList;
using vz::test::plistText;

class ModelAgentTest : public ModelTest {
protected:
    std::string domain() const { return "gui/" + std::to_string(::getuid()); }
    std::string agentPath() const { return agentFolder() + "/kelvara-agent"; }

    void putAgent(bool executable) {
        std::filesystem::create_directories(agentFolder());
        std::ofstream(agentPath()) << "#!/bin/sh\n";
        ::chmod(agentPath().c_str(), executable ? 0755 : 0644);
    }
};

TEST_F(ModelAgentTest, TheSchedulerIsRepointedOnlyWhenItsAgentMoved) {
    struct Case {
        const char* name;
        std::function<plist_t(const std::string& agent)> definition; // null: no scheduler definition
        bool agentThere, agentExecutable, reinstalled;
    };
    const auto arguments = [](std::initializer_list<plist_t> elements) {
        return plistDict(
            {{"Label", plistText("com.ztv.kelvara.agent")}, {"ProgramArguments", plistList(elements)}});
    };
    const Case cases[] = {
        {"moved",
         [&](const std::string&) {
             return arguments({plistText("/Old/kelvara-agent"), plistText("run-scheduled")});
         },
         true, true, true},
        {"in place",
         [&](const std::string& agent) {
             return arguments({plistText(agent), plistText("run-scheduled")});
         },
         true, true, false},
        {"empty arguments", [&](const std::string&) { return arguments({}); }, true, true, true},
        {"no arguments",
         [](const std::string&) {
             return plistDict({{"Label", plistText("x")}});
         },
         true, true, false},
        {"a flag among the arguments",
         [&](const std::string&) {
             return arguments({plistText("/Old/kelvara-agent"), plistFlag(true)});
         },
         true, true, false},
        {"no agent beside the app",
         [&](const std::string&) { return arguments({plistText("/Old/kelvara-agent")}); }, false, false,
         false},
        {"an agent that cannot run",
         [&](const std::string&) { return arguments({plistText("/Old/kelvara-agent")}); }, true, false,
         false},
        {"not installed", nullptr, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(agentPath().c_str());
        if (c.agentThere) {
            putAgent(c.agentExecutable);
        }
        tools.add("launchctl", "");
        std::remove((tools.folder() + "/launchctl.log").c_str());
        const std::string definition = home.paths().launchAgentPlist();
        std::remove(definition.c_str());
        if (c.definition) {
            vz::test::writePlist(definition, c.definition(agentPath()), vz::test::PlistFormat::binary);
        } else {
            // A stale definition under another label does not count as the scheduler.
            vz::test::writePlist(home.path("Library/LaunchAgents/com.example.other.plist"),
                                 arguments({plistText("/Old/kelvara-agent")}), vz::test::PlistFormat::xml);
        }
        auto model = makeModel();
        EXPECT_EQ(model->agentPath(), agentPath());
        EXPECT_EQ(model->automationModel().agentInstalled(), c.definition != nullptr);
        const std::vector<std::string> reinstall{"bootout " + domain() + " " + definition,
                                                 "bootstrap " + domain() + " " + definition};
        EXPECT_EQ(tools.calls("launchctl"), c.reinstalled ? reinstall : std::vector<std::string>{});
        if (c.reinstalled) {
            EXPECT_EQ(vz::LaunchAgentManager::programArguments(definition),
                      (std::vector<std::string>{agentPath(), "run-scheduled"}));
        }
    }
}

TEST_F(ModelAgentTest, AFailedRepointIsDroppedQuietly) {
    putAgent(true);
    tools.add("launchctl", "", 5, "Bootstrap failed: 5: Input/output error");
    vz::test::writePlist(home.paths().launchAgentPlist(),
                         plistDict({{"ProgramArguments", plistList({plistText("/Old/kelvara-agent")})}}),
                         vz::test::PlistFormat::xml);
    auto model = makeModel();
    EXPECT_EQ(tools.calls("launchctl").size(), 2u);
    EXPECT_EQ(model->toast(), std::nullopt);
    EXPECT_TRUE(model->automationModel().agentInstalled());
}

TEST_F(ModelAgentTest, TheShredderProbeAsksLaunchctlOnlyWhenItsDefinitionExists) {
    tools.add("launchctl", "");
    auto model = makeModel();
    EXPECT_FALSE(model->shredderModel().shredderRunning());
    EXPECT_TRUE(tools.calls("launchctl").empty());

    struct Case {
        int status; // -: no launchctl at all
        bool running;
    };
    const Case cases[] = {{0, true}, {113, false}, {-1, false}};
    home.fileWithText("Library/LaunchAgents/com.ztv.kelvara.agent.shredder.plist", "x");
    for (const auto& c : cases) {
        std::remove((tools.folder() + "/launchctl").c_str());
        std::remove((tools.folder() + "/launchctl.log").c_str());
        if (c.status >= 0) {
            tools.add("launchctl", "", c.status);
        }
        ASSERT_TRUE(await(model->shredderModel().refreshShredder()));
        EXPECT_EQ(model->shredderModel().shredderRunning(), c.running) << c.status;
        if (c.status >= 0) {
            EXPECT_EQ(tools.calls("launchctl"),
                      std::vector<std::string>{"print " + domain() + "/com.ztv.kelvara.agent.shredder"});
        }
    }
}

TEST_F(ModelAgentTest, TheShredderStateComesFromItsStores) {
    vz::ShredderSettings settings;
    settings.approved = true;
    settings.folders = {"~/Inbox"};
    vz::ShredderStore(home.paths()).save(settings);
    auto model = makeModel();
    EXPECT_EQ(model->shredderModel().shredder(), settings);
    EXPECT_TRUE(model->shredderModel().shredEvents().empty());
    EXPECT_EQ(model->shredderModel().shredStats(), vz::ShredStats());
}

} // namespace
} // namespace kelvara::test
