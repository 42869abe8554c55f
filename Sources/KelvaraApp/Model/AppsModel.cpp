// Installed applications, their uninstall and the updates of installed software.

#include "KelvaraApp/Model/AppsModel.hpp"

#include "KelvaraApp/Model/AppModel.hpp"
#include "KelvaraApp/Model/Detached.hpp"
#include "KelvaraApp/Platform/Workspace.hpp"

#include "VoradezEdad/Base/Text.hpp"
#include "VoradezEdad/Core/FS.hpp"
#include "VoradezEdad/Core/Shell.hpp"
#include "VoradezEdad/Scanning/LeftoverFinder.hpp"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace kelvara {

namespace {

constexpr double updateTimeout = 1800;
constexpr const char* softwareUpdateSettings =
    "x-apple.systempreferences:com.apple.Software-Update-Settings.extension";

// The name a stage line shows for its detail: the last piece of a path, or the whole text.
std::string lastComponent(std::string detail) {
    while (detail.size() > 1 && detail.back() == '/') {
        detail.pop_back();
    }
    const auto slash = detail.rfind('/');
    return slash == std::string::npos || detail.size() == 1 ? detail : detail.substr(slash + 1);
}

std::string stageLine(vz::UninstallStage stage, const std::string& detail) {
    const std::string text = vz::rawValue(stage);
    return detail.empty() ? text : text + "  " + vz::Text::nameForDisplay(lastComponent(detail));
}

// A download page is opened only as a web address: a feed is outside input.
std::optional<QUrl> webAddress(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        return std::nullopt;
    }
    return url;
}

// A future that finishes when the one handed back by `outer` has finished.
QFuture<void> flatten(QFuture<QFuture<void>> outer) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    outer
        .then([promise](QFuture<void> inner) {
            inner.then([promise] { promise->finish(); }).onCanceled([promise] { promise->finish(); });
        })
        .onCanceled([promise] {
            promise->future().cancel();
            promise->finish();
        });
    return done;
}

// Each retry outcome replaces the earlier one of the same item; the first answer for an item counts.
// What an uninstall's outcomes say left the disk (deleted, quarantined or already gone), by path.
std::vector<std::string> removedPaths(const std::vector<vz::RemovalOutcome>& outcomes) {
    std::vector<std::string> paths;
    for (const auto& outcome : outcomes) {
        // A queued item waits for the password prompt: still on disk.
        if (!outcome.status.ok() || outcome.status.is<vz::RemovalStatus::Queued>()) {
            continue;
        }
        if (const auto path = outcome.item.anyPath()) {
            paths.push_back(*path);
        }
    }
    return paths;
}

vz::UninstallReport mergedRetry(const vz::UninstallReport& earlier, const vz::UninstallReport& retry) {
    vz::UninstallReport merged = earlier;
    for (auto& outcome : merged.outcomes) {
        const auto again = std::find_if(retry.outcomes.begin(), retry.outcomes.end(),
                                        [&](const vz::RemovalOutcome& o) { return o.id() == outcome.id(); });
        if (again != retry.outcomes.end()) {
            outcome = *again;
        }
    }
    merged.freedBytes += retry.freedBytes;
    merged.notes.insert(merged.notes.end(), retry.notes.begin(), retry.notes.end());
    return merged;
}

// The sources a check could not read, with why, but for those whose tool is not installed: theirs is no
// failure that a second check could mend.
std::map<vz::UpdateInfo::Source, std::string> uncheckedSources(const vz::UpdateCheck& check) {
    std::map<vz::UpdateInfo::Source, std::string> reasons = check.reasons;
    std::erase_if(reasons, [&](const auto& entry) { return check.notInstalled.count(entry.first) > 0; });
    return reasons;
}

// Whether any of the package tools (Homebrew, mas, softwareupdate) is installed; the update feeds need none.
bool anyToolFound(const vz::UpdateCheck& check) {
    using Source = vz::UpdateInfo::Source;
    constexpr Source toolSources[] = {Source::homebrew, Source::appStore, Source::macOS};
    return std::any_of(std::begin(toolSources), std::end(toolSources),
                       [&](Source source) { return check.notInstalled.count(source) == 0; });
}

} // namespace

AppsModel::AppsModel(AppModel& core, QObject* parent) : QObject(parent), core_(core), leftovers_(core) {}

AppsModel::~AppsModel() = default;

void AppsModel::markListsOutOfDate() {
    appsStale_ = true;
    updatesStale_ = true;
}

void AppsModel::setUninstallReport(std::optional<vz::UninstallReport> report) {
    publish(uninstallReport_, std::move(report), &AppsModel::uninstallReportChanged);
}

AppsModel::FolderStamp AppsModel::folderStamp(const vz::Paths& paths) {
    // The roots and the folders one level in, where the inventory also looks ("Utilities"): adding,
    // removing or putting back a bundle changes the date of the folder it lies in.
    FolderStamp stamp;
    for (const std::string& root : vz::AppInventory::roots(paths)) {
        stamp.emplace_back(root, vz::FS::modificationDate(root));
        for (const std::string& entry : vz::FS::children(root)) {
            if (vz::FS::extension(entry) != "app" && vz::FS::isDirectory(entry)) {
                stamp.emplace_back(entry, vz::FS::modificationDate(entry));
            }
        }
    }
    return stamp;
}

QFuture<void> AppsModel::loadIfStale(bool loading, bool stale, const std::optional<FolderStamp>& loaded,
                                     QFuture<void> (AppsModel::*reload)()) {
    if (loading) {
        return QtFuture::makeReadyFuture();
    }
    if (stale || !loaded) {
        return (this->*reload)();
    }
    auto work = [paths = core_.paths()] {
        return folderStamp(paths);
    };
    auto compare = [this, loaded, reload](FolderStamp now) {
        return loaded == now ? QtFuture::makeReadyFuture() : (this->*reload)();
    };
    return flatten(detached(this, std::move(work), std::move(compare)));
}

QFuture<void> AppsModel::loadApps() {
    appsStale_ = false;
    publish(appsLoading_, true, &AppsModel::appsLoadingChanged);
    // The folders' dates are read before the scan: a change during it makes the next showing load again.
    auto work = [paths = core_.paths()] {
        FolderStamp stamp = folderStamp(paths);
        return std::make_pair(std::move(stamp), vz::AppInventory::scan(paths, true));
    };
    auto store = [this](std::pair<FolderStamp, std::vector<vz::InstalledApp>> found) {
        appsStamp_ = std::move(found.first);
        publish(apps_, std::move(found.second), &AppsModel::appsChanged);
        publish(appsLoading_, false, &AppsModel::appsLoadingChanged);
    };
    return detached(this, std::move(work), std::move(store));
}

QFuture<void> AppsModel::loadAppsIfStale() {
    return loadIfStale(appsLoading_, apps_.empty() || appsStale_, appsStamp_, &AppsModel::loadApps);
}

QFuture<vz::LeftoverFinder::Search> AppsModel::uninstallPlan(const vz::InstalledApp& app, bool deep) {
    auto provider = planProvider_;
    auto work = [app, deep, paths = core_.paths(), provider] {
        return provider ? vz::LeftoverFinder::Search{provider(app, paths, deep), {}}
                        : vz::LeftoverFinder::uninstallSearch(app, paths, deep);
    };
    return detached(this, std::move(work), [](vz::LeftoverFinder::Search plan) { return plan; });
}

QFuture<void> AppsModel::uninstall(const vz::InstalledApp& app, const std::vector<vz::ScanItem>& items,
                                   vz::UninstallMode mode) {
    if (items.empty()) {
        core_.flash("Nothing selected to remove");
        return QtFuture::makeReadyFuture();
    }
    const OperationKey key = OperationKey::uninstall(app.url);
    publish(uninstalling_, true, &AppsModel::uninstallingChanged);
    core_.addOperation(key, "Uninstalling " + vz::Text::nameForDisplay(app.name));
    publish(uninstallStage_, vz::rawValue(vz::UninstallStage::quitting), &AppsModel::uninstallStageChanged);

    QPointer<AppsModel> self(this);
    auto work = [paths = core_.paths(), config = core_.config(), app, items, mode, self] {
        const auto progress = [self](vz::UninstallStage stage, const std::string& detail) {
            onMainThread(self, [line = stageLine(stage, detail)](AppsModel& model) {
                model.publish(model.uninstallStage_, line, &AppsModel::uninstallStageChanged);
            });
        };
        return vz::UninstallService(paths, config).uninstall(app, items, mode, progress);
    };
    auto store = [this, app, mode, key](vz::UninstallReport report) {
        publish(uninstalling_, false, &AppsModel::uninstallingChanged);
        core_.removeOperation(key);
        publish(uninstallStage_, std::string(), &AppsModel::uninstallStageChanged);
        // The cleanup lists, and a scan running now, no longer show what went.
        core_.noteRemoved(removedPaths(report.outcomes));
        // The mode goes with the report: a retry runs the failures again the same way.
        lastUninstallMode_ = mode;
        publish(uninstallReport_, std::move(report), &AppsModel::uninstallReportChanged);
        publish(lastUninstalledApp_, app, &AppsModel::lastUninstalledAppChanged);
        core_.refreshAdminQueue();
        core_.refreshSafety();
        core_.refreshSpace();
        updatesStale_ = true;
        return loadApps();
    };
    return flatten(detached(this, std::move(work), std::move(store)));
}

QFuture<void> AppsModel::retryFailedUninstall() {
    if (!lastUninstalledApp_ || !uninstallReport_) {
        return QtFuture::makeReadyFuture();
    }
    publish(uninstalling_, true, &AppsModel::uninstallingChanged);
    const vz::UninstallMode mode = lastUninstallMode_.value_or(vz::UninstallMode::exterminate);
    auto work = [paths = core_.paths(), config = core_.config(), app = *lastUninstalledApp_,
                 outcomes = uninstallReport_->outcomes, mode] {
        return vz::UninstallService(paths, config).retryFailed(app, outcomes, mode);
    };
    auto store = [this](vz::UninstallReport retry) {
        publish(uninstalling_, false, &AppsModel::uninstallingChanged);
        core_.noteRemoved(removedPaths(retry.outcomes));
        // The sheet may have been closed meanwhile; then the retry has nothing to merge into.
        if (uninstallReport_) {
            publish(uninstallReport_, mergedRetry(*uninstallReport_, retry),
                    &AppsModel::uninstallReportChanged);
        }
        core_.refreshSafety();
        updatesStale_ = true;
        return loadApps();
    };
    return flatten(detached(this, std::move(work), std::move(store)));
}

QFuture<void> AppsModel::loadUpdates() {
    updatesStale_ = false;
    publish(updatesLoading_, true, &AppsModel::updatesLoadingChanged);
    struct Checked {
        FolderStamp stamp;
        vz::UpdateCheck found;
    };
    auto work = [paths = core_.paths()] {
        return Checked{folderStamp(paths), vz::UpdateChecker::check(paths)};
    };
    auto store = [this](Checked found) {
        updatesStamp_ = std::move(found.stamp);
        updateToolsFound_ = anyToolFound(found.found);
        // A source that did not read keeps its rows as they were, marked; a row it still lists after a
        // failed update must not vanish as if updated. A tool that is gone took its updates with it.
        std::vector<vz::UpdateInfo> updates = std::move(found.found.updates);
        std::set<std::string> notRefreshed;
        for (const vz::UpdateInfo& known : updates_) {
            if (found.found.unread.count(known.source) > 0 &&
                found.found.notInstalled.count(known.source) == 0) {
                notRefreshed.insert(known.id());
                updates.push_back(known);
            }
        }
        vz::UpdateChecker::sortByName(updates);
        updatesNotRefreshed_ = std::move(notRefreshed);
        updatesUnchecked_ = uncheckedSources(found.found);
        updatesNotInstalled_ = std::move(found.found.notInstalled);
        publish(updates_, std::move(updates), &AppsModel::updatesChanged);
        publish(updatesLoading_, false, &AppsModel::updatesLoadingChanged);
    };
    return detached(this, std::move(work), std::move(store));
}

QFuture<void> AppsModel::loadUpdatesIfStale() {
    return loadIfStale(updatesLoading_, updates_.empty() || updatesStale_, updatesStamp_,
                       &AppsModel::loadUpdates);
}

QFuture<void> AppsModel::performUpdate(const vz::UpdateInfo& update) {
    if (update.command) {
        const std::string id = update.id();
        // One package-manager run per update: a second one beside the first would fight over its locks.
        if (updatesInProgress_.count(id) > 0) {
            return QtFuture::makeReadyFuture();
        }
        std::set<std::string> running = updatesInProgress_;
        running.insert(id);
        publish(updatesInProgress_, std::move(running), &AppsModel::updatesInProgressChanged);
        auto work = [command = *update.command] {
            return vz::Shell::run(command.executable, command.arguments, updateTimeout);
        };
        auto report = [this, id, name = vz::Text::nameForDisplay(update.name),
                       home = core_.paths().home](vz::Shell::Result result) {
            // A failure says why in words, from whichever output the tool wrote it to.
            core_.flash(result.ok() ? name + " updated" : vz::UpdateChecker::updateFailedText(result, home));
            QPointer<AppsModel> self(this);
            return loadUpdates().then([self, id] {
                if (self) {
                    std::set<std::string> running = self->updatesInProgress_;
                    running.erase(id);
                    self->publish(self->updatesInProgress_, std::move(running),
                                  &AppsModel::updatesInProgressChanged);
                }
            });
        };
        return flatten(detached(this, std::move(work), std::move(report)));
    }
    Workspace* const workspace = core_.workspace();
    if (workspace == nullptr) {
        return QtFuture::makeReadyFuture();
    }
    if (update.source == vz::UpdateInfo::Source::macOS) {
        workspace->openUrl(QUrl(QString::fromUtf8(softwareUpdateSettings)));
    } else if (update.appPath) {
        workspace->openFile(QString::fromStdString(*update.appPath));
    } else if (update.downloadURL) {
        if (const auto url = webAddress(*update.downloadURL)) {
            workspace->openUrl(*url);
        }
    }
    return QtFuture::makeReadyFuture();
}

#ifdef KELVARA_TEST_SEAMS
void AppsModel::setPlanProviderForTesting(PlanProvider provider) {
    planProvider_ = std::move(provider);
}
#endif

} // namespace kelvara
