// devdb: generates the built-in device database (65 pieces, the device table
// and the device menu) from the public device facts and the family templates,
// and writes it as C++ sources. Deterministic: stable order, no timestamps.
//
//   devdb <facts dir> <output dir> [--older] [--templates <dir>]
//
// --older writes the older variant (the command-line build's menu of 1051
// entries, no DevId32CsVal/DevId32CsMask keys): the same numbering with the
// newest devices left out. --templates names the folder of the family
// templates; by default the templates beside these sources.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "device_builder.h"
#include "facts.h"
#include "steps.h"
#include "templates.h"

#ifndef KIV_DEVDB_TEMPLATES
#define KIV_DEVDB_TEMPLATES "templates"
#endif

namespace devdb {
namespace {

struct Options {
    std::string factsDir, outDir, templatesDir = KIV_DEVDB_TEMPLATES;
    bool older = false;
};

bool ParseOptions(int argc, char** argv, Options& o) {
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--older") == 0) {
            o.older = true;
        } else if (std::strcmp(argv[i], "--templates") == 0 && i + 1 < argc) {
            o.templatesDir = argv[++i];
        } else if (argv[i][0] != '-' && positional < 2) {
            (positional++ == 0 ? o.factsDir : o.outDir) = argv[i];
        } else {
            return false;
        }
    }
    return positional == 2;
}

int Run(const Options& o) {
    const Facts facts = LoadFacts(o.factsDir);
    const FamilyTemplates templates = FamilyTemplates::Load(o.templatesDir);
    DeviceBuilder g(facts, templates);
    g.pic32Variants = ParseJson(ReadWholeFile(o.factsDir + "/pic32-config-fields.json"))["variants"];

    Database db;
    db.menu = BuildMenuDevices(facts, g);
    db.tableOnly = BuildTableOnlyDevices(facts, g, db.menu);
    ApplyVoltageRules(db, g);
    UncheckSharedIds(db);
    MarkNewestDevices(db);
    AssignNumbers(db);
    AssignPieces(db, g, o.older);
    WriteDatabase(db, g, RenderPieces(db, g, o.older), o.outDir, o.older);
    return 0;
}

}  // namespace
}  // namespace devdb

int main(int argc, char** argv) {
    devdb::Options options;
    if (!devdb::ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: devdb <facts dir> <output dir> [--older] [--templates <dir>]\n");
        return 2;
    }
    try {
        return devdb::Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devdb: %s\n", e.what());
        return 1;
    }
}
