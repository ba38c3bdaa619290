#pragma once
// The long ("tidy") table of a results file: one row per stored value point, as analysis tools
// and spreadsheets take it: sample_no, sample, restype, entry, the entry's swept values, x (the
// wavelength of a spectral result), then one column per result definition (Int; Int and Temp for
// the intensity module, Temp being the measured cell temperature; a swept Temp is then "Temp_set").
#include <string>
#include <utility>
#include <vector>

#include "host/core/ResultData.h"

namespace host {

// Captions carry their units ("ExWl [nm]"); `units` gets each column's key and unit.
ResultTable BuildLongTable(const kx::AcqData& data, const std::vector<SampleRef>& samples,
                           std::vector<std::pair<std::string, std::string>>* units = nullptr);
// The same table as TableText writes it, given to `out` a block of rows at a time and never held
// whole; `units` as above.
void WriteLongTable(const kx::AcqData& data, const std::vector<SampleRef>& samples, TableFormat format,
                    const TextSink& out, std::vector<std::pair<std::string, std::string>>* units = nullptr);

}  // namespace host
