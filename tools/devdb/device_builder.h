// Builds the database record of one device from the public facts and the
// family templates, and keeps the fuse sets the records share.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device.h"
#include "facts.h"
#include "templates.h"

namespace devdb {

struct DeviceBuilder {
    const Facts& f;
    const FamilyTemplates& templates;
    std::map<std::string, FuseSetText> fuseSets;  // body -> named set
    std::vector<std::string> leftOut;  // provenance rows for left-out candidates
    Json pic32Variants;

    DeviceBuilder(const Facts& facts, const FamilyTemplates& familyTemplates);

    const GpProcessor* Gp(const std::string& name) const;
    const Json* Pk2(const std::string& name) const;
    bool HasDatasheet(const std::string& name) const;
    std::string Datasheet(const std::string& name, int col) const;
    // The part a variant the facts lack by its own name is made from: the
    // longest name the part list or piklab knows that the name starts with,
    // followed by a letter (PIC12LF1840T39A: a PIC12LF1840 and a transmitter in
    // one package; PIC18F14K22LIN: a PIC18F14K22 and a LIN transceiver).
    // Upper case; empty when there is none.
    std::string MadeFrom(const std::string& name) const;
    // The other parts that share the part's data sheet or programming
    // document (datasheets.tsv), upper case, in the table's order.
    std::vector<std::string> Siblings(const std::string& name) const;

    // Sets with the same text are shared within a family; a set without named
    // fuses is named after its shape, one with fuses after its first device.
    std::string UseFuseSet(const std::string& prefix, const std::string& owner, const std::string& body);

    void Documents(Device& d, const std::string& name);
    // Vdd range from the pk2 part when known, else the given one.
    void Voltages(Device& d, const Json* pk, const char* vddMin, const char* vddMax, std::string& src);
    void DeviceId(Device& d, const Json* pk, uint32_t idAddr, std::string& src);

    // 8-bit PIC from gputils (preferred) or the pk2 part.
    bool Build8Bit(Device& d, const std::string& name);
    // dsPIC/PIC24 of a subfamily (a variant of the pic24 template).
    bool Build24(Device& d, const std::string& name, const std::string& subfamily);
    bool Build32(Device& d, const std::vector<std::string>& row);
    // Serial EEPROM on a bus (a variant of the serial_memory template).
    void BuildSerial(Device& d, uint32_t bytes, uint32_t page, const std::string& bus, const std::string& src);
};

}  // namespace devdb
