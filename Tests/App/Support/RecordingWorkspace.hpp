#pragma once

// The desktop as the app's tests see it: every request is written down, nothing opens, and the choosers
// answer what the test put in.

#include "KelvaraApp/Platform/Workspace.hpp"

#include <QIcon>

#include <deque>

namespace kelvara::test {

class RecordingWorkspace final : public Workspace {
public:
    // One line per request: "reveal <path> <path>", "openUrl <url>", "openFile <path>", "startNewInstance
    // <args>", "chooseFolder <title>", "chooseFile <title>".
    QStringList calls;
    // The choosers' answers in order; an empty queue (or an absent answer) is a cancel.
    std::deque<std::optional<QString>> answers;
    std::vector<ChooseRequest> requests;

    void reveal(const QStringList& paths) override { calls << QStringLiteral("reveal ") + paths.join(' '); }
    bool openUrl(const QUrl& url) override {
        calls << QStringLiteral("openUrl ") + url.toString();
        return true;
    }
    bool openFile(const QString& path) override {
        calls << QStringLiteral("openFile ") + path;
        return true;
    }
    QIcon icon(const QString&) const override { return {}; }
    std::optional<RunningApp> runningApplication(qint64) const override { return std::nullopt; }
    bool startNewInstance(const QStringList& arguments) override {
        calls << QStringLiteral("startNewInstance ") + arguments.join(' ');
        return true;
    }
    std::optional<QString> chooseFolder(const ChooseRequest& request) override {
        return answer(QStringLiteral("chooseFolder "), request);
    }
    std::optional<QString> chooseFile(const ChooseRequest& request) override {
        return answer(QStringLiteral("chooseFile "), request);
    }

private:
    std::optional<QString> answer(const QString& kind, const ChooseRequest& request) {
        calls << kind + request.title;
        requests.push_back(request);
        if (answers.empty()) {
            return std::nullopt;
        }
        auto next = answers.front();
        answers.pop_front();
        return next;
    }
};

} // namespace kelvara::test
