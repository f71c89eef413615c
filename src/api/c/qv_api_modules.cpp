// Measurement modules of a connected handle: making and clearing them, their parameters, their
// work, and reading their results node by node into module events.

#include <cstdint>
#include <string>

#include <boost/algorithm/string/join.hpp>

#include "api/c/copy_rules.hpp"
#include "api/c/lookup_to_module_event.hpp"
#include "api/c/session_barrier.hpp"
#include "api/c/wide_text.hpp"
#include "foundation/api_error.hpp"
#include "foundation/enum_range.hpp"
#include "qvAPI.h"

using namespace vornak;

extern "C" {

QVResult_enum qvAPIModCreate(QVConnectionProxy* handle, uint64_t* module, const char* name) {
  if (!allGiven(module, name)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    ApiSession::ModuleHandle made = 0;
    session.makeModule(made, name);
    *module = made;
  });
}

QVResult_enum qvAPIModClear(QVConnectionProxy* handle, uint64_t module) {
  // Asked before the barrier waits for the calls of other threads on the handle: the module does
  // no more work whatever becomes of that wait. The clear reports what is wrong with the handles.
  if (const HandleLease holder(handle); holder) {
    if (const auto session = holder->sessionSlot().get()) {
      session->askModuleEnd(module);
    }
  }
  return sessionBarrier(handle, [module](ApiSession& session) { session.clear(module); });
}

// ---- Parameter sets -------------------------------------------------------------------------

QVResult_enum qvAPIModSetDoubleData(QVConnectionProxy* handle, uint64_t module, const char* path,
                                    double value) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.setDouble(module, path, value); });
}

QVResult_enum qvAPIModSetIntegerData(QVConnectionProxy* handle, uint64_t module, const char* path,
                                     int64_t value) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.setInt(module, path, value); });
}

QVResult_enum qvAPIModSetByteArray(QVConnectionProxy* handle, uint64_t module, const char* path,
                                   const unsigned char* bytes, unsigned int length) {
  if (!allGiven(path, bytes)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.setByte(module, path, std::string(reinterpret_cast<const char*>(bytes), length));
  });
}

QVResult_enum qvAPIModSetString(QVConnectionProxy* handle, uint64_t module, const char* path,
                                const char* text) {
  if (!allGiven(path, text)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    session.setByte(module, path, std::string(text, asciizLenSafe(text)));
  });
}

QVResult_enum qvAPIModSetStringUnicode(QVConnectionProxy* handle, uint64_t module, const char* path,
                                       const wchar_t* text) {
  if (!allGiven(path, text)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [&](ApiSession& session) { session.setByte(module, path, toBoundedUtf8(text)); });
}

QVResult_enum qvAPIModSetVector(QVConnectionProxy* handle, uint64_t module, const char* path,
                                const void* vector, QVVectorElementType_enum elementType,
                                unsigned int numElements) {
  if (!allGiven(path, vector)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    // Read as the integer the caller passed: it may be no element type at all.
    session.setVector(module, path, vector, static_cast<uint32_t>(enumBits(elementType)), numElements);
  });
}

// ---- Parameter reads: out-parameters are written only once the module has answered ---------

QVResult_enum qvAPIModGetInteger(QVConnectionProxy* handle, uint64_t module, const char* path,
                                 int64_t* value) {
  if (!allGiven(path, value)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { *value = session.getInt(module, path); });
}

QVResult_enum qvAPIModGetDouble(QVConnectionProxy* handle, uint64_t module, const char* path,
                                double* value) {
  if (!allGiven(path, value)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { *value = session.getDouble(module, path); });
}

QVResult_enum qvAPIModGetString(QVConnectionProxy* handle, uint64_t module, const char* path,
                                char* buffer, unsigned int* length, unsigned int bufferSize) {
  if (!allGiven(path, buffer, length)) {
    return refuseArguments(handle);
  }
  std::string text;
  const QVResult_enum code =
      sessionBarrier(handle, [&](ApiSession& session) { text = session.getString(module, path); });
  return copyToCaller(handle, code, text, buffer, bufferSize, *length);
}

QVResult_enum qvAPIModGetStringUnicode(QVConnectionProxy* handle, uint64_t module, const char* path,
                                       wchar_t* buffer, unsigned int* length, unsigned int bufferSize) {
  if (!allGiven(path, buffer, length)) {
    return refuseArguments(handle);
  }
  std::wstring text;
  const QVResult_enum code =
      sessionBarrier(handle, [&](ApiSession& session) { text = toWide(session.getString(module, path)); });
  return copyToCaller(handle, code, text, buffer, bufferSize, *length);
}

QVResult_enum qvAPIModGetVector(QVConnectionProxy* handle, uint64_t module, const char* path,
                                void* buffer, unsigned int* bufferSize,
                                QVVectorElementType_enum* elementType, unsigned int* numElements) {
  if (!allGiven(path, buffer, bufferSize, elementType, numElements)) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    uint32_t size = *bufferSize;
    uint32_t type = 0;
    uint32_t count = 0;
    auto writeBack = [&] {
      *elementType = toEnum<QVVectorElementType_enum>(type, "Vector element type");
      *bufferSize = size;
      *numElements = count;
    };
    try {
      session.getVector(module, path, buffer, size, type, count);
    } catch (const ApiLengthException&) {
      // The caller learns the type and the size needed, so that it can retry.
      writeBack();
      throw;
    }
    writeBack();
  });
}

QVResult_enum qvAPIModListNodes(QVConnectionProxy* handle, uint64_t module, const char* path,
                                char* buffer, unsigned int bufferSize, uint32_t flags) {
  if (!allGiven(path, buffer)) {
    return refuseArguments(handle);
  }
  std::string listing;
  const QVResult_enum code = sessionBarrier(handle, [&](ApiSession& session) {
    listing = boost::algorithm::join(session.listNodes(module, path, flags), "\n");
  });
  return copyToCaller(handle, code, listing, buffer, bufferSize);
}

QVResult_enum qvAPIModListNodesJSON(QVConnectionProxy* handle, uint64_t module, const char* path,
                                    char* buffer, unsigned int bufferSize, uint32_t flags) {
  if (!allGiven(path, buffer)) {
    return refuseArguments(handle);
  }
  std::string json;
  const QVResult_enum code = sessionBarrier(
      handle, [&](ApiSession& session) { json = session.listNodesJson(module, path, flags); });
  return copyToCaller(handle, code, json, buffer, bufferSize);
}

// ---- Work -----------------------------------------------------------------------------------

QVResult_enum qvAPIModSubscribe(QVConnectionProxy* handle, uint64_t module, const char* path) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.subscribe(module, path); });
}

QVResult_enum qvAPIModUnSubscribe(QVConnectionProxy* handle, uint64_t module, const char* path) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.unsubscribe(module, path); });
}

QVResult_enum qvAPIModExecute(QVConnectionProxy* handle, uint64_t module) {
  return sessionBarrier(handle, [module](ApiSession& session) { session.execute(module); });
}

QVResult_enum qvAPIModTrigger(QVConnectionProxy* handle, uint64_t module) {
  return sessionBarrier(handle, [module](ApiSession& session) { session.trigger(module); });
}

QVResult_enum qvAPIModFinish(QVConnectionProxy* handle, uint64_t module) {
  return sessionBarrier(handle, [module](ApiSession& session) { session.finish(module); });
}

QVResult_enum qvAPIModFinished(QVConnectionProxy* handle, uint64_t module, uint64_t* finished) {
  if (finished == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle,
                        [&](ApiSession& session) { *finished = session.finished(module) ? 1 : 0; });
}

QVResult_enum qvAPIModProgress(QVConnectionProxy* handle, uint64_t module, double* progress) {
  if (progress == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { *progress = session.progress(module); });
}

QVResult_enum qvAPIModSave(QVConnectionProxy* handle, uint64_t module, const char* fileName) {
  if (fileName == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.save(module, fileName); });
}

// ---- Results --------------------------------------------------------------------------------

QVResult_enum qvAPIModRead(QVConnectionProxy* handle, uint64_t module, const char* path) {
  if (path == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) { session.readAndCache(module, path); });
}

QVResult_enum qvAPIModNextNode(QVConnectionProxy* handle, uint64_t module, char* path,
                               unsigned int bufferSize, QVValueType_enum* valueType,
                               uint64_t* chunks) {
  if (!allGiven(path, valueType, chunks)) {
    return refuseArguments(handle);
  }
  std::string nodePath;
  QVValueType_enum type = QV_VALUE_TYPE_NONE;
  uint64_t count = 0;
  const QVResult_enum code = sessionBarrier(
      handle, [&](ApiSession& session) { session.selectNextNode(module, nodePath, type, count); });
  if (code != QV_INFO_SUCCESS) {
    return code;
  }
  *chunks = count;
  *valueType = type;
  if (bufferSize == 0) {
    return recordFailure(handle, QV_ERROR_LENGTH);
  }
  // Unlike the other texts, a path that does not fit arrives cut rather than not at all: the
  // node has been stepped over already, and the caller still learns its type and chunks.
  stringNCopy(path, nodePath.c_str(), bufferSize - 1);
  path[bufferSize - 1] = '\0';
  return nodePath.size() < bufferSize ? QV_INFO_SUCCESS : recordFailure(handle, QV_ERROR_LENGTH);
}

QVResult_enum qvAPIModGetChunk(QVConnectionProxy* handle, uint64_t module, uint64_t chunkIndex,
                               QVModuleEvent** event) {
  if (event == nullptr) {
    return refuseArguments(handle);
  }
  return sessionBarrier(handle, [&](ApiSession& session) {
    lookupToModuleEvent(session, module, static_cast<std::size_t>(chunkIndex), *event);
  });
}

QVResult_enum qvAPIModEventDeallocate(QVConnectionProxy* handle, uint64_t module, QVModuleEvent* event) {
  return sessionBarrier(handle,
                        [&](ApiSession& session) { moduleEventDeallocate(session, module, event); });
}

}  // extern "C"
