#pragma once

namespace vornak {

class CustomFunctions;

// Puts the device-control built-ins into the registry: node writes, registers, DIO, messages,
// oscillators and sweeps, QA, command table and the pseudo-random generator.
void registerDeviceFunctions(CustomFunctions& functions);

}  // namespace vornak
