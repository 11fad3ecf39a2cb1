/*
 * Reads blocks from an IAsyncReader at a position kept here, and recognises an MPEG program stream
 * from its first block. ReadBlock refreshes both lengths, sizes the block from them and moves the
 * position on as pieces arrive. Prescan runs it once from byte 0, then puts the block through the
 * MPEG-2 test and, if that fails, the MPEG-1 test.
 */
#include "filters/psparse/prescan.h"

#include <new>

#include "filters/debugreport.h"

CPrescanReader::CPrescanReader(IAsyncReader* reader, HRESULT* phr) : m_pReader(reader) {
  if (!m_pReader) {
    if (phr) *phr = VFW_E_NOT_FOUND;
    return;
  }
  m_pReader->AddRef();
  m_pReader->Length(&m_total, &m_available);
}

CPrescanReader::~CPrescanReader() {
  if (m_pReader) m_pReader->Release();
}

ULONG CPrescanReader::ReadBlock(BYTE** buffer, ULONG size) {
  if (!buffer) return 0;
  *buffer = nullptr;
  if (!m_pReader) return 0;
  m_pReader->Length(&m_total, &m_available);
  LONGLONG remaining = m_total - m_position;
  // With 0x8000 bytes available of a long source and 0x13A000 asked for, n becomes 0x20000 and the
  // loop below reads four pieces of 0x8000.
  LONGLONG availableRemaining = m_available - m_position;
  LONGLONG n;
  if (remaining < static_cast<LONGLONG>(size)) n = remaining;
  else if (availableRemaining >= static_cast<LONGLONG>(size)) n = size;
  else if (availableRemaining > 0x1FFFF) n = availableRemaining;
  else n = 0x20000;
  if (n <= 0) return 0;
  BYTE* block = new (std::nothrow) BYTE[static_cast<size_t>(n)];
  if (!block) return 0;
  // Pieces as large as what was available; with nothing reported available
  // the whole block is asked for at once (the read then tells).
  LONGLONG piece = availableRemaining > 0 && availableRemaining < n ? availableRemaining : n;
  LONGLONG got = 0;
  while (got < n) {
    LONG want = static_cast<LONG>(piece < n - got ? piece : n - got);
    if (m_pReader->SyncRead(m_position, want, block + got) != S_OK) {
      // All that was reported available has been read, so a failure beyond it only shortens the
      // block; an earlier one discards it.
      if (got > 0 && got >= availableRemaining) break;
      if (got > 0 || availableRemaining > 0) {
        delete[] block;
        return 0;
      }
      break;
    }
    got += want;
    m_position += want;
  }
  if (got == 0) {
    delete[] block;
    return 0;
  }
  *buffer = block;
  return static_cast<ULONG>(got);
}

HRESULT CPrescanReader::Prescan(PTStreamDesc** desc) {
  if (!desc) return E_POINTER;
  *desc = nullptr;
  m_position = 0;
  BYTE* block = nullptr;
  ULONG got = ReadBlock(&block, PRESCAN_BLOCK);
  if (!block || !got) {
    delete[] block;
    FilterDebugReport(L"Prescan unable to read data");
    return E_FAIL;
  }
  const GUID* subtype = nullptr;
  if (IsMpeg2ProgramStream(block, got)) subtype = &MEDIASUBTYPE_MPEG2_PROGRAM;
  else if (IsMpeg1SystemStream(block, got)) subtype = &MEDIASUBTYPE_MPEG1System;
  delete[] block;
  // Rewinds so that the next ReadBlock starts at byte 0 again.
  m_position = 0;
  if (!subtype) return VFW_E_UNKNOWN_FILE_TYPE;
  PTStreamDesc* record = PTStreamDescCreate(0);
  if (!record) return E_OUTOFMEMORY;
  record->majorType = &MEDIATYPE_Stream;
  record->subtype = subtype;
  *desc = record;
  return S_OK;
}
