#pragma once

#include <string>

// Unit and label texts carry HTML character references ("&#8201;" thin space, "&#956;" micro,
// "&#8486;" ohm). These functions convert them for consumers that need other forms.
namespace vornak {

// "&amp;" first, then "&Omega;", "&deg;", "&Theta;", "&plusmn;", "&lt;" and "&gt;" become
// numeric references.
std::string entityNameToNumber(const std::string& text);
// The numeric references of units become plain ASCII ("&#956;" -> "u", "&#8486;" -> "Ohm").
std::string entityNumberToTxt(const std::string& text);
// Digits, "+", "-" and "." as superscript references; other characters are dropped.
std::string toSuperscript(const std::string& text);
// Digits as subscript references; other characters, signs included, are dropped.
std::string toSubscript(const std::string& text);
std::string toSubscript(long long number);
// Replaces "(oldUnit)" in the label by "(newUnit)", or appends " (newUnit)" when the label has
// no such unit; trailing bracketed indices such as " [2]" are removed in both cases.
std::string replaceUnit(const std::string& label, const std::string& oldUnit,
                        const std::string& newUnit);

}  // namespace vornak
