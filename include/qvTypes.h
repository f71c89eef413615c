/*
 * The binary records shared by every layer: the event block that a poll fills, the sample
 * records it carries, the C copy of a chunk header and their enumerations.
 *
 * All records are little-endian and naturally aligned and are read and written in place, so
 * their layouts are part of the interface; the checks at the end of this file pin them.
 * Field names follow the keys under which the language bindings and file writers export them.
 * Variable-size records end in a flexible array member that starts at the documented offset.
 */
#ifndef VORNAK_QVTYPES_H
#define VORNAK_QVTYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flexible array members are C99; C++ compilers accept them as an extension. */
#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wc99-extensions"
#define QV_FLEXIBLE_ARRAY(type, name) type name[]
#elif defined(__cplusplus) && defined(__GNUC__)
#define QV_FLEXIBLE_ARRAY(type, name) __extension__ type name[]
#else
#define QV_FLEXIBLE_ARRAY(type, name) type name[]
#endif

/* ---- Enumerations ---------------------------------------------------------------------- */

/* Value type of an event and of the records it carries. */
typedef enum QVValueType_enum {
  QV_VALUE_TYPE_NONE = 0,
  QV_VALUE_TYPE_DOUBLE_DATA = 1,        /* double values, no time stamp */
  QV_VALUE_TYPE_INTEGER_DATA = 2,       /* int64_t values, no time stamp */
  QV_VALUE_TYPE_DEMOD_SAMPLE = 3,       /* QVDemodSample */
  QV_VALUE_TYPE_SCOPE_WAVE_OLD = 4,     /* ScopeWave */
  QV_VALUE_TYPE_AUXIN_SAMPLE = 5,       /* QVAuxInSample */
  QV_VALUE_TYPE_DIO_SAMPLE = 6,         /* QVDIOSample */
  QV_VALUE_TYPE_BYTE_ARRAY = 7,         /* QVByteArray */
  QV_VALUE_TYPE_PWA_WAVE = 8,           /* QVPWAWave */
  QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD = 16, /* TreeChange */
  QV_VALUE_TYPE_DOUBLE_DATA_TS = 32,    /* QVDoubleDataTS */
  QV_VALUE_TYPE_INTEGER_DATA_TS = 33,   /* QVIntegerDataTS */
  QV_VALUE_TYPE_COMPLEX_DATA = 34,      /* QVComplexData */
  QV_VALUE_TYPE_SCOPE_WAVE = 35,        /* QVScopeWave */
  QV_VALUE_TYPE_SCOPE_WAVE_EX = 36,     /* QVScopeWaveEx */
  QV_VALUE_TYPE_BYTE_ARRAY_TS = 38,     /* QVByteArrayTS */
  QV_VALUE_TYPE_CNT_SAMPLE = 46,        /* QVCntSample */
  QV_VALUE_TYPE_TRIG_SAMPLE = 47,       /* QVTrigSample */
  QV_VALUE_TYPE_TREE_CHANGE_DATA = 48,  /* QVTreeChangeData */
  QV_VALUE_TYPE_ASYNC_REPLY = 50,       /* QVAsyncReply */
  QV_VALUE_TYPE_VECTOR_DATA = 67,       /* QVVectorData, generic vector */
  QV_VALUE_TYPE_IMPEDANCE_SAMPLE = 68,  /* QVImpedanceSample */
  QV_VALUE_TYPE_WQT_WAVEFORM_VECTOR_DATA = 69,      /* QVVectorData */
  QV_VALUE_TYPE_WQT_RESULT_LOGGER_VECTOR_DATA = 70, /* QVVectorData */
  QV_VALUE_TYPE_WQT_SCOPE_VECTOR_DATA = 71,         /* QVVectorData */
  QV_VALUE_TYPE_WQT_DEMODULATOR_VECTOR_DATA = 72    /* QVVectorData */
} QVValueType_enum;

/* API level of a session, chosen when it connects. */
typedef enum QVAPIVersion_enum {
  QV_API_LEVEL0 = 0,
  QV_API_LEVEL1 = 1,
  QV_API_LEVEL4 = 4,
  QV_API_LEVEL5 = 5,
  QV_API_LEVEL6 = 6
} QVAPIVersion_enum;

/* Element type of vector data; the comments give the element size in bytes. */
typedef enum QVVectorElementType_enum {
  QV_VECTOR_ELEMENT_TYPE_UINT8 = 0,          /* 1 */
  QV_VECTOR_ELEMENT_TYPE_UINT16 = 1,         /* 2 */
  QV_VECTOR_ELEMENT_TYPE_UINT32 = 2,         /* 4 */
  QV_VECTOR_ELEMENT_TYPE_UINT64 = 3,         /* 8 */
  QV_VECTOR_ELEMENT_TYPE_FLOAT = 4,          /* 4 */
  QV_VECTOR_ELEMENT_TYPE_DOUBLE = 5,         /* 8 */
  QV_VECTOR_ELEMENT_TYPE_ASCIIZ = 6,         /* 1 */
  QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT = 7,  /* 8 */
  QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE = 8  /* 16 */
} QVVectorElementType_enum;

/* Flags of a node listing, combined by bitwise OR. */
typedef enum QVListNodes_enum {
  QV_LIST_NODES_ALL = 0x0,
  QV_LIST_NODES_RECURSIVE = 0x1,
  QV_LIST_NODES_ABSOLUTE = 0x2,
  QV_LIST_NODES_LEAVESONLY = 0x4,
  QV_LIST_NODES_SETTINGSONLY = 0x8,
  QV_LIST_NODES_STREAMINGONLY = 0x10,
  QV_LIST_NODES_SUBSCRIBEDONLY = 0x20,
  QV_LIST_NODES_BASECHANNEL = 0x40,
  QV_LIST_NODES_GETONLY = 0x80,
  QV_LIST_NODES_EXCLUDESTREAMING = 0x100000,
  QV_LIST_NODES_EXCLUDEVECTORS = 0x1000000
} QVListNodes_enum;

/* ---- Sample records -------------------------------------------------------------------- */

typedef struct QVDoubleDataTS {
  uint64_t timestamp;
  double value;
} QVDoubleDataTS;

typedef struct QVIntegerDataTS {
  uint64_t timestamp;
  int64_t value;
} QVIntegerDataTS;

typedef struct QVComplexData {
  uint64_t timestamp;
  double real;
  double imag;
} QVComplexData;

typedef struct QVDemodSample {
  uint64_t timestamp;
  double x;
  double y;
  double frequency;
  double phase;
  uint32_t dio;     /* digital I/O bits */
  uint32_t trigger; /* trigger bits */
  double auxin0;
  double auxin1;
} QVDemodSample;

typedef struct QVAuxInSample {
  uint64_t timestamp;
  double ch0;
  double ch1;
} QVAuxInSample;

typedef struct QVDIOSample {
  uint64_t timestamp;
  uint32_t dio;
  uint32_t reserved;
} QVDIOSample;

/* Arbitrary bytes, not NUL-terminated; they may contain NUL bytes. */
typedef struct QVByteArray {
  uint32_t length;
  QV_FLEXIBLE_ARRAY(uint8_t, bytes);
} QVByteArray;

typedef struct QVByteArrayTS {
  uint64_t timestamp;
  uint32_t length;
  QV_FLEXIBLE_ARRAY(uint8_t, bytes); /* at offset 12 */
} QVByteArrayTS;

/* Oldest tree-change form, without time stamp. */
typedef struct TreeChange {
  uint32_t action;
  char name[32]; /* NUL-terminated within the 32 bytes */
} TreeChange;

typedef struct QVTreeChangeData {
  uint64_t timestamp;
  uint32_t action;
  char name[32]; /* NUL-terminated within the 32 bytes */
} QVTreeChangeData;

typedef struct QVAsyncReply {
  uint64_t timestamp;
  uint64_t sampletimestamp;
  uint16_t command;
  uint16_t resultcode;
  uint32_t tag;
} QVAsyncReply;

typedef struct QVCntSample {
  uint64_t timestamp;
  int32_t counter;
  uint32_t trigger;
} QVCntSample;

typedef struct QVTrigSample {
  uint64_t timestamp;
  uint64_t sampletick;
  uint32_t trigger;
  uint32_t missedtriggers;
  uint32_t awgtrigger;
  uint32_t dio;
  uint32_t sequenceindex;
} QVTrigSample;

typedef struct QVImpedanceSample {
  uint64_t timestamp;
  double realz;
  double imagz;
  double frequency;
  double phase;
  uint32_t flags;
  uint32_t trigger; /* trigger bits */
  double param0;
  double param1;
  double drive;
  double bias;
} QVImpedanceSample;

/* One bin of a PWA wave. */
typedef struct QVPWASample {
  double binphase;
  double x;
  double y;
  uint32_t countbin;
  uint32_t reserved;
} QVPWASample;

typedef struct QVPWAWave {
  uint64_t timestamp;
  uint64_t samplecount;
  uint32_t inputselect;
  uint32_t oscselect;
  uint32_t harmonic;
  uint32_t bincount; /* number of bins that follow */
  double frequency;
  uint8_t type;
  uint8_t mode;
  uint8_t overflow;
  uint8_t commensurable;
  uint32_t reserved;
  QV_FLEXIBLE_ARRAY(QVPWASample, bins);
} QVPWAWave;

/* Oldest scope form; the low bytes of the channel fields carry the settings. */
typedef struct ScopeWave {
  double dt; /* seconds between samples */
  uint32_t scopechannel;
  uint32_t triggerchannel;
  uint32_t bwlimit;
  uint32_t samplecount;
  QV_FLEXIBLE_ARRAY(int16_t, data);
} ScopeWave;

/* sampleformat: bits 0-1 select int16 (0), int32 (1) or float (2); bit 2 marks interleaved
 * channels. The data hold samplecount elements per enabled channel. */
typedef struct QVScopeWave {
  uint64_t timestamp;
  uint64_t triggertimestamp;
  double dt; /* seconds between samples */
  uint8_t channelenable[4];
  uint8_t channelinput[4];
  uint8_t triggerenable;
  uint8_t triggerinput;
  uint8_t reserved0[2];
  uint8_t channelbwlimit[4];
  uint8_t channelmath[4];
  float channelscaling[4];
  uint32_t sequencenumber;
  uint32_t segmentnumber;
  uint32_t blocknumber;
  uint64_t totalsamples;
  uint8_t datatransfermode;
  uint8_t blockmarker;
  uint8_t flags;
  uint8_t sampleformat;
  uint32_t samplecount; /* samples per enabled channel in this block */
  QV_FLEXIBLE_ARRAY(uint8_t, data);
} QVScopeWave;

/* QVScopeWave with per-channel offsets and the segment count; the first 88 bytes are equal. */
typedef struct QVScopeWaveEx {
  uint64_t timestamp;
  uint64_t triggertimestamp;
  double dt;
  uint8_t channelenable[4];
  uint8_t channelinput[4];
  uint8_t triggerenable;
  uint8_t triggerinput;
  uint8_t reserved0[2];
  uint8_t channelbwlimit[4];
  uint8_t channelmath[4];
  float channelscaling[4];
  uint32_t sequencenumber;
  uint32_t segmentnumber;
  uint32_t blocknumber;
  uint64_t totalsamples;
  uint8_t datatransfermode;
  uint8_t blockmarker;
  uint8_t flags;
  uint8_t sampleformat;
  uint32_t samplecount;
  double channeloffset[4];
  uint32_t totalsegments;
  uint8_t reserved1[252];
  QV_FLEXIBLE_ARRAY(uint8_t, data);
} QVScopeWaveEx;

/* One block of a vector transfer. In block 0 the data start with the extra header. */
typedef struct QVVectorData {
  uint64_t timestamp;
  uint32_t sequencenumber; /* the same for all blocks of one transfer */
  uint32_t blocknumber;    /* 0 for the first block */
  uint64_t totalelements;  /* of the whole transfer, extra header included */
  uint64_t blockoffset;    /* element index of this block's first element */
  uint32_t blockelements;
  uint8_t flags;           /* bit 1: the transfer from the device failed */
  uint8_t elementtype;     /* a QVVectorElementType_enum code */
  uint8_t reserved0[2];
  /* bits 0-15 extra-header length in 32-bit words, 16-23 its version, 24-31 its flags */
  uint32_t extraheaderinfo;
  uint8_t reserved1[252];
  QV_FLEXIBLE_ARRAY(uint8_t, data);
} QVVectorData;

/* ---- Chunk header ---------------------------------------------------------------------- */

typedef struct QVChunkHeader {
  uint64_t systemtime;
  uint64_t createdtimestamp;
  uint64_t changedtimestamp;
  uint32_t flags;
  uint32_t moduleflags;
  uint32_t status;
  uint64_t chunksizebytes;
  uint64_t triggernumber;
  char name[32]; /* at most 31 characters, always NUL-terminated */
  uint32_t groupindex;
  uint32_t color;
  uint32_t activerow;
  uint32_t gridrows;
  uint32_t gridcols;
  uint32_t gridmode;
  uint32_t gridoperation;
  uint32_t griddirection;
  uint32_t gridrepetitions;
  double gridcoldelta;
  double gridcoloffset;
  double gridrowdelta;
  double gridrowoffset;
  double bandwidth;
  double center;
  double nenbw;
} QVChunkHeader;

/* ---- Event block ----------------------------------------------------------------------- */

#define QV_EVENT_PATH_SIZE 256
#define QV_EVENT_DATA_SIZE (4 * 1024 * 1024)

/* Typed views of the first record of an event. */
typedef union QVEventRecords {
  void* untyped;
  double* doubleData;
  int64_t* integerData;
  QVDemodSample* demodSample;
  ScopeWave* scopeWaveOld;
  QVAuxInSample* auxInSample;
  QVDIOSample* dioSample;
  QVByteArray* byteArray;
  QVPWAWave* pwaWave;
  TreeChange* treeChangeDataOld;
  QVDoubleDataTS* doubleDataTS;
  QVIntegerDataTS* integerDataTS;
  QVComplexData* complexData;
  QVScopeWave* scopeWave;
  QVScopeWaveEx* scopeWaveEx;
  QVByteArrayTS* byteArrayTS;
  QVCntSample* cntSample;
  QVTrigSample* trigSample;
  QVTreeChangeData* treeChangeData;
  QVAsyncReply* asyncReply;
  QVVectorData* vectorData;
  QVImpedanceSample* impedanceSample;
} QVEventRecords;

/* Always allocated at its full size. Valid when both valueType and count are non-zero; records
 * of fixed size lie back to back in the data area at the stride of their type. */
typedef struct QVEvent {
  uint32_t valueType; /* a QVValueType_enum code */
  uint32_t count;     /* number of records (or values) */
  char path[QV_EVENT_PATH_SIZE]; /* NUL-terminated, at most 255 characters */
  QVEventRecords records;        /* the first record, normally the start of data */
  uint8_t data[QV_EVENT_DATA_SIZE];
} QVEvent;

/* ---- Layout checks --------------------------------------------------------------------- */

/* C99 has no _Static_assert; there a negative array size stops the build instead. */
#if defined(__cplusplus)
#define QV_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QV_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define QV_STATIC_ASSERT(condition, name) typedef char qv_layout_check_##name[(condition) ? 1 : -1]
#endif
#define QV_CHECK_SIZE(type, size) QV_STATIC_ASSERT(sizeof(type) == (size), size_of_##type)
#define QV_CHECK_OFFSET(type, field, offset) \
  QV_STATIC_ASSERT(offsetof(type, field) == (offset), offset_of_##type##_##field)

QV_STATIC_ASSERT(sizeof(void*) == 8, event_block_holds_a_64_bit_pointer);
QV_STATIC_ASSERT(sizeof(QVValueType_enum) == 4, value_types_are_32_bit);
QV_STATIC_ASSERT(sizeof(QVAPIVersion_enum) == 4, api_levels_are_32_bit);

QV_CHECK_SIZE(QVEvent, 4194576);
QV_CHECK_OFFSET(QVEvent, count, 4);
QV_CHECK_OFFSET(QVEvent, path, 8);
QV_CHECK_OFFSET(QVEvent, records, 264);
QV_CHECK_OFFSET(QVEvent, data, 272);

QV_CHECK_SIZE(QVDoubleDataTS, 16);
QV_CHECK_OFFSET(QVDoubleDataTS, value, 8);
QV_CHECK_SIZE(QVIntegerDataTS, 16);
QV_CHECK_OFFSET(QVIntegerDataTS, value, 8);
QV_CHECK_SIZE(QVComplexData, 24);
QV_CHECK_OFFSET(QVComplexData, imag, 16);

QV_CHECK_SIZE(QVDemodSample, 64);
QV_CHECK_OFFSET(QVDemodSample, x, 8);
QV_CHECK_OFFSET(QVDemodSample, y, 16);
QV_CHECK_OFFSET(QVDemodSample, frequency, 24);
QV_CHECK_OFFSET(QVDemodSample, phase, 32);
QV_CHECK_OFFSET(QVDemodSample, dio, 40);
QV_CHECK_OFFSET(QVDemodSample, trigger, 44);
QV_CHECK_OFFSET(QVDemodSample, auxin0, 48);
QV_CHECK_OFFSET(QVDemodSample, auxin1, 56);

QV_CHECK_SIZE(QVAuxInSample, 24);
QV_CHECK_OFFSET(QVAuxInSample, ch1, 16);
QV_CHECK_SIZE(QVDIOSample, 16);
QV_CHECK_OFFSET(QVDIOSample, dio, 8);

QV_CHECK_OFFSET(QVByteArray, bytes, 4);
QV_CHECK_OFFSET(QVByteArrayTS, length, 8);
QV_CHECK_OFFSET(QVByteArrayTS, bytes, 12);

QV_CHECK_SIZE(TreeChange, 36);
QV_CHECK_OFFSET(TreeChange, name, 4);
QV_CHECK_SIZE(QVTreeChangeData, 48);
QV_CHECK_OFFSET(QVTreeChangeData, action, 8);
QV_CHECK_OFFSET(QVTreeChangeData, name, 12);

QV_CHECK_SIZE(QVAsyncReply, 24);
QV_CHECK_OFFSET(QVAsyncReply, sampletimestamp, 8);
QV_CHECK_OFFSET(QVAsyncReply, command, 16);
QV_CHECK_OFFSET(QVAsyncReply, resultcode, 18);
QV_CHECK_OFFSET(QVAsyncReply, tag, 20);

QV_CHECK_SIZE(QVCntSample, 16);
QV_CHECK_OFFSET(QVCntSample, counter, 8);
QV_CHECK_OFFSET(QVCntSample, trigger, 12);

QV_CHECK_SIZE(QVTrigSample, 40);
QV_CHECK_OFFSET(QVTrigSample, sampletick, 8);
QV_CHECK_OFFSET(QVTrigSample, trigger, 16);
QV_CHECK_OFFSET(QVTrigSample, missedtriggers, 20);
QV_CHECK_OFFSET(QVTrigSample, awgtrigger, 24);
QV_CHECK_OFFSET(QVTrigSample, dio, 28);
QV_CHECK_OFFSET(QVTrigSample, sequenceindex, 32);

QV_CHECK_SIZE(QVImpedanceSample, 80);
QV_CHECK_OFFSET(QVImpedanceSample, realz, 8);
QV_CHECK_OFFSET(QVImpedanceSample, imagz, 16);
QV_CHECK_OFFSET(QVImpedanceSample, frequency, 24);
QV_CHECK_OFFSET(QVImpedanceSample, phase, 32);
QV_CHECK_OFFSET(QVImpedanceSample, flags, 40);
QV_CHECK_OFFSET(QVImpedanceSample, trigger, 44);
QV_CHECK_OFFSET(QVImpedanceSample, param0, 48);
QV_CHECK_OFFSET(QVImpedanceSample, param1, 56);
QV_CHECK_OFFSET(QVImpedanceSample, drive, 64);
QV_CHECK_OFFSET(QVImpedanceSample, bias, 72);

QV_CHECK_SIZE(QVPWASample, 32);
QV_CHECK_OFFSET(QVPWASample, x, 8);
QV_CHECK_OFFSET(QVPWASample, y, 16);
QV_CHECK_OFFSET(QVPWASample, countbin, 24);
QV_CHECK_SIZE(QVPWAWave, 48);
QV_CHECK_OFFSET(QVPWAWave, samplecount, 8);
QV_CHECK_OFFSET(QVPWAWave, inputselect, 16);
QV_CHECK_OFFSET(QVPWAWave, oscselect, 20);
QV_CHECK_OFFSET(QVPWAWave, harmonic, 24);
QV_CHECK_OFFSET(QVPWAWave, bincount, 28);
QV_CHECK_OFFSET(QVPWAWave, frequency, 32);
QV_CHECK_OFFSET(QVPWAWave, type, 40);
QV_CHECK_OFFSET(QVPWAWave, mode, 41);
QV_CHECK_OFFSET(QVPWAWave, overflow, 42);
QV_CHECK_OFFSET(QVPWAWave, commensurable, 43);
QV_CHECK_OFFSET(QVPWAWave, bins, 48);

QV_CHECK_SIZE(ScopeWave, 24);
QV_CHECK_OFFSET(ScopeWave, scopechannel, 8);
QV_CHECK_OFFSET(ScopeWave, triggerchannel, 12);
QV_CHECK_OFFSET(ScopeWave, bwlimit, 16);
QV_CHECK_OFFSET(ScopeWave, samplecount, 20);
QV_CHECK_OFFSET(ScopeWave, data, 24);

#define QV_CHECK_SCOPE_HEAD(type)                   \
  QV_CHECK_OFFSET(type, triggertimestamp, 8);       \
  QV_CHECK_OFFSET(type, dt, 16);                    \
  QV_CHECK_OFFSET(type, channelenable, 24);         \
  QV_CHECK_OFFSET(type, channelinput, 28);          \
  QV_CHECK_OFFSET(type, triggerenable, 32);         \
  QV_CHECK_OFFSET(type, triggerinput, 33);          \
  QV_CHECK_OFFSET(type, channelbwlimit, 36);        \
  QV_CHECK_OFFSET(type, channelmath, 40);           \
  QV_CHECK_OFFSET(type, channelscaling, 44);        \
  QV_CHECK_OFFSET(type, sequencenumber, 60);        \
  QV_CHECK_OFFSET(type, segmentnumber, 64);         \
  QV_CHECK_OFFSET(type, blocknumber, 68);           \
  QV_CHECK_OFFSET(type, totalsamples, 72);          \
  QV_CHECK_OFFSET(type, datatransfermode, 80);      \
  QV_CHECK_OFFSET(type, blockmarker, 81);           \
  QV_CHECK_OFFSET(type, flags, 82);                 \
  QV_CHECK_OFFSET(type, sampleformat, 83);          \
  QV_CHECK_OFFSET(type, samplecount, 84)
QV_CHECK_SCOPE_HEAD(QVScopeWave);
QV_CHECK_SCOPE_HEAD(QVScopeWaveEx);
QV_CHECK_SIZE(QVScopeWave, 88);
QV_CHECK_OFFSET(QVScopeWave, data, 88);
QV_CHECK_SIZE(QVScopeWaveEx, 376);
QV_CHECK_OFFSET(QVScopeWaveEx, channeloffset, 88);
QV_CHECK_OFFSET(QVScopeWaveEx, totalsegments, 120);
QV_CHECK_OFFSET(QVScopeWaveEx, data, 376);
#undef QV_CHECK_SCOPE_HEAD

QV_CHECK_SIZE(QVVectorData, 296);
QV_CHECK_OFFSET(QVVectorData, sequencenumber, 8);
QV_CHECK_OFFSET(QVVectorData, blocknumber, 12);
QV_CHECK_OFFSET(QVVectorData, totalelements, 16);
QV_CHECK_OFFSET(QVVectorData, blockoffset, 24);
QV_CHECK_OFFSET(QVVectorData, blockelements, 32);
QV_CHECK_OFFSET(QVVectorData, flags, 36);
QV_CHECK_OFFSET(QVVectorData, elementtype, 37);
QV_CHECK_OFFSET(QVVectorData, extraheaderinfo, 40);
QV_CHECK_OFFSET(QVVectorData, data, 296);

QV_CHECK_SIZE(QVChunkHeader, 184);
QV_CHECK_OFFSET(QVChunkHeader, createdtimestamp, 8);
QV_CHECK_OFFSET(QVChunkHeader, changedtimestamp, 16);
QV_CHECK_OFFSET(QVChunkHeader, flags, 24);
QV_CHECK_OFFSET(QVChunkHeader, moduleflags, 28);
QV_CHECK_OFFSET(QVChunkHeader, status, 32);
QV_CHECK_OFFSET(QVChunkHeader, chunksizebytes, 40);
QV_CHECK_OFFSET(QVChunkHeader, triggernumber, 48);
QV_CHECK_OFFSET(QVChunkHeader, name, 56);
QV_CHECK_OFFSET(QVChunkHeader, groupindex, 88);
QV_CHECK_OFFSET(QVChunkHeader, color, 92);
QV_CHECK_OFFSET(QVChunkHeader, activerow, 96);
QV_CHECK_OFFSET(QVChunkHeader, gridrows, 100);
QV_CHECK_OFFSET(QVChunkHeader, gridcols, 104);
QV_CHECK_OFFSET(QVChunkHeader, gridmode, 108);
QV_CHECK_OFFSET(QVChunkHeader, gridoperation, 112);
QV_CHECK_OFFSET(QVChunkHeader, griddirection, 116);
QV_CHECK_OFFSET(QVChunkHeader, gridrepetitions, 120);
QV_CHECK_OFFSET(QVChunkHeader, gridcoldelta, 128);
QV_CHECK_OFFSET(QVChunkHeader, gridcoloffset, 136);
QV_CHECK_OFFSET(QVChunkHeader, gridrowdelta, 144);
QV_CHECK_OFFSET(QVChunkHeader, gridrowoffset, 152);
QV_CHECK_OFFSET(QVChunkHeader, bandwidth, 160);
QV_CHECK_OFFSET(QVChunkHeader, center, 168);
QV_CHECK_OFFSET(QVChunkHeader, nenbw, 176);

#undef QV_CHECK_OFFSET
#undef QV_CHECK_SIZE
#undef QV_STATIC_ASSERT
#undef QV_FLEXIBLE_ARRAY

#if defined(__cplusplus) && defined(__clang__)
#pragma clang diagnostic pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VORNAK_QVTYPES_H */
