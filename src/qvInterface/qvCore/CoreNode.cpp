#include "qvInterface/qvCore/CoreNodeImpl.hpp"

namespace vornak {

template class qvDataChunk<CoreDouble>;
template class qvDataChunk<CoreInteger>;
template class qvDataChunk<CoreComplex>;
template class qvDataChunk<CoreDemodSample>;
template class qvDataChunk<CoreAuxInSample>;
template class qvDataChunk<CoreDioSample>;
template class qvDataChunk<std::string>;
template class qvDataChunk<CoreString>;
template class qvDataChunk<CoreTreeChange>;
template class qvDataChunk<CoreAsyncReply>;
template class qvDataChunk<CoreImpedanceSample>;
template class qvDataChunk<CoreCounterSample>;
template class qvDataChunk<CoreTriggerSample>;
template class qvDataChunk<std::uint64_t>;

template class qvData<CoreDouble>;
template class qvData<CoreInteger>;
template class qvData<CoreComplex>;
template class qvData<CoreDemodSample>;
template class qvData<CoreAuxInSample>;
template class qvData<CoreDioSample>;
template class qvData<std::string>;
template class qvData<CoreString>;
template class qvData<CoreTreeChange>;
template class qvData<CoreAsyncReply>;
template class qvData<CoreImpedanceSample>;
template class qvData<CoreCounterSample>;
template class qvData<CoreTriggerSample>;
template class qvData<std::uint64_t>;

}  // namespace vornak
