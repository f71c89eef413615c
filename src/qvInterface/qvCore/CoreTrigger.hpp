#pragma once

#include <cstdint>

#include "qvInterface/qvCore/PathSignalPair.hpp"

namespace vornak {

// Tells a software trigger to watch the hardware trigger bits of the samples.
inline constexpr std::uint32_t kHwTriggerSignalIndex = 254;

// The sample field a software trigger reads for the signal (0-9), or kHwTriggerSignalIndex.
// QVAPIException "Illegal source path/signal for trigger: ..." for a pair no trigger can watch.
std::uint32_t signalIndexFromNode(const PathSignalPair& pair);
// The mask of the named hardware trigger input within the sample's trigger word.
// QVAPIException "Illegal source path/signal for HW trigger: ..." otherwise.
std::uint32_t hwTriggerIndexFromNode(const PathSignalPair& pair);

namespace detail {
// Node-path classes, matched against whole lower-case paths.
bool isDemodSignal(const std::string& path);
bool isAuxInSignal(const std::string& path);
bool isImpSignal(const std::string& path);
bool isCntSignal(const std::string& path);
bool isTriggerStreamsSignal(const std::string& path);
bool isPid(const std::string& path);
bool isBoxcar(const std::string& path);
}  // namespace detail

}  // namespace vornak
