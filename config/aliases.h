// Stand-in until the configuration reader lands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"

bool ResolveBareName(std::string_view name, const Configuration& config, std::vector<std::string>& addresses,
                     std::string& refusal);
