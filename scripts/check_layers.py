#!/usr/bin/env python3
"""Fails when an include points up a ladder of folders, or a program includes what it must not.

The engine's folders form a ladder; a folder may include its own folder and any folder below it:
Base, Platform, Core, Scanning, Removal, Automation, Shredder. The engine never includes the agent, the
app or Qt. The agent includes the engine only, never the app or Qt.

The app's folders form a second ladder above the whole engine: Platform, Style, Model, Shell, Screens.
The model is Qt Core only: it never includes Qt's GUI, widget, chart or SVG modules.
The shell and the screens reach the engine through the model: of the engine they include only record types,
formatting helpers and path text (SCREEN_ENGINE_ALLOWED), never a service. A screen folder includes the shared
core and its own area's model only (SCREEN_AREA_MODELS).

Every include of our own names its folder ("VoradezEdad/Core/Paths.hpp", "KelvaraApp/Model/AppModel.hpp"),
so the check needs nothing but the text of the sources.

Usage: check_layers.py [SOURCE_ROOT]   (default: the Sources folder beside this script's folder)
"""
import os
import re
import sys

ENGINE = ["Base", "Platform", "Core", "Scanning", "Removal", "Automation", "Shredder"]
APP = ["Platform", "Style", "Model", "Shell", "Screens"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc")
PROGRAMS = ("KelvaraAgent/", "KelvaraApp/")
QT_MODULE = re.compile(r"Qt[A-Z]\w*/")
QT_CLASS = re.compile(r"Q[A-Z]\w*$")
# What the shell and the screens may include of the engine: records, formatting helpers and path text.
SCREEN_ENGINE_ALLOWED = ("VoradezEdad/Base/", "VoradezEdad/Core/Models.hpp", "VoradezEdad/Core/AppConfig.hpp",
                         "VoradezEdad/Core/Paths.hpp", "VoradezEdad/Platform/PathText.hpp",
                         "VoradezEdad/Platform/DateFormat.hpp", "VoradezEdad/Removal/CleanPlan.hpp",
                         "VoradezEdad/Automation/ScheduleRule.hpp", "VoradezEdad/Scanning/MaintenanceTask.hpp",
                         "VoradezEdad/Shredder/ShredderSettings.hpp", "VoradezEdad/Core/VolumeSpace.hpp",
                         "VoradezEdad/Core/PermissionKind.hpp", "VoradezEdad/Automation/SpaceForecast.hpp",
                         "VoradezEdad/Automation/GrowthReport.hpp", "VoradezEdad/Shredder/ShredEvent.hpp")
# The area models each screen folder may include (the shared core, AppModel.hpp, goes everywhere).
AREA_MODEL = re.compile(r"KelvaraApp/Model/(\w+)Model\.hpp$")
SCREEN_AREA_MODELS = {"Cleanup": ("Cleanup",), "Shared": ("Cleanup",), "SmartCare": ("SmartCare",),
                      "Protection": ("Protection",), "Apps": ("Apps",), "Shredder": ("Shredder",),
                      "Automation": ("Automation",), "Setup": ("Setup", "Permissions")}
QT_MODULES_NOT_IN_MODEL = ("QtGui/", "QtWidgets/", "QtCharts/", "QtSvg/", "QtSvgWidgets/", "QtOpenGL/",
                           "QtOpenGLWidgets/", "QtPrintSupport/")


def is_qt(target):
    return QT_MODULE.match(target) or QT_CLASS.match(target)


def engine_problem(target, quote, own, rel):
    if target.startswith(PROGRAMS) or is_qt(target):
        return f"the engine includes {target}, which belongs to a program above it"
    if quote == "<":
        return None
    if not target.startswith("VoradezEdad/"):
        return f"\"{target}\" does not name its folder (write \"VoradezEdad/<Folder>/...\")"
    folder = target.split("/")[1]
    if folder not in ENGINE:
        return f"\"{target}\" is not in an engine folder"
    if ENGINE.index(folder) > ENGINE.index(own):
        return f"{own} includes {folder} (\"{target}\"), a higher folder"
    return None


def agent_problem(target, quote, own, rel):
    if target.startswith("KelvaraApp/") or is_qt(target):
        return f"the agent includes {target}, which belongs to the app"
    return None


def app_problem(target, quote, own, rel):
    if (own in ("Shell", "Screens") and target.startswith("VoradezEdad/")
            and not target.startswith(SCREEN_ENGINE_ALLOWED)):
        return f"{own} includes the engine service \"{target}\": reach it through the area's model"
    area = rel.replace(os.sep, "/").split("/")[2] if own == "Screens" else None
    model = AREA_MODEL.match(target)
    if area and model and model.group(1) != "App" and model.group(1) not in SCREEN_AREA_MODELS.get(area, ()):
        return f"Screens/{area} includes another area's model \"{target}\""
    if own == "Model" and target.startswith(QT_MODULES_NOT_IN_MODEL):
        return f"the model includes {target}: it is Qt Core only and runs without windows"
    if target.startswith("KelvaraAgent/"):
        return f"the app includes {target}: it runs the agent as a program, never its code"
    if quote == "<" or not target.startswith("KelvaraApp/"):
        return None
    parts = target.split("/")
    folder = parts[1] if len(parts) > 2 else ""
    if folder not in APP:
        return f"\"{target}\" is not in an app folder ({', '.join(APP)})"
    if APP.index(folder) > APP.index(own):
        return f"{own} includes {folder} (\"{target}\"), a higher folder"
    return None


def problems_in(path, rel, own, judge):
    found = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, target = m.groups()
            problem = judge(target, quote, own, rel)
            if problem:
                found.append(f"{rel}:{number}: {problem}")
    return found


def check_tree(sources, program, folders, judge, problems):
    """Checks every source under Sources/<program>; returns how many files were checked."""
    root = os.path.join(sources, program)
    checked = 0
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, sources)
            parts = rel.split(os.sep)
            own = parts[1] if folders and len(parts) > 2 else ""
            if folders and own not in folders:
                problems.append(f"{rel}: lies outside the folders of {program} ({', '.join(folders)})")
                continue
            checked += 1
            problems += problems_in(path, rel, own, judge)
    return checked


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    sources = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Sources")
    problems = []
    engine = check_tree(sources, "VoradezEdad", ENGINE, engine_problem, problems)
    agent = check_tree(sources, "KelvaraAgent", None, agent_problem, problems)
    app = check_tree(sources, "KelvaraApp", APP, app_problem, problems)
    for p in problems:
        print(p)
    if engine == 0:
        print(f"no engine sources found under {os.path.join(sources, 'VoradezEdad')}")
        return 1
    print(f"{engine} engine, {agent} agent and {app} app files checked, {len(problems)} layering problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
