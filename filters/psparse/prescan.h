// The connection-time reader over the upstream pin's IAsyncReader: block
// reads from its own position, and the prescan that tells whether the
// source is an MPEG program stream (library psparse).
#pragma once

#include "filters/psparse/psparse.h"

class CPrescanReader {
 public:
  // Holds a reference on the reader; *phr is VFW_E_NOT_FOUND without one.
  CPrescanReader(IAsyncReader* reader, HRESULT* phr);
  // Releases the reader. Derived readers drop their own state first.
  virtual ~CPrescanReader();
  CPrescanReader(const CPrescanReader&) = delete;
  CPrescanReader& operator=(const CPrescanReader&) = delete;

  // Reads up to `size` bytes at the position into *buffer (new[]; the
  // caller deletes it) and advances the position; the bytes read, 0 with
  // *buffer NULL when nothing could be read. While the source is still
  // arriving it reads what is there, at least 128 KB when asked for more.
  ULONG ReadBlock(BYTE** buffer, ULONG size);
  // *desc: a new record (PTStreamDescDelete) of MEDIATYPE_Stream with
  // subtype MEDIASUBTYPE_MPEG2_PROGRAM or MEDIASUBTYPE_MPEG1System; E_FAIL
  // when nothing can be read, VFW_E_UNKNOWN_FILE_TYPE for other sources,
  // E_OUTOFMEMORY when the record cannot be had.
  HRESULT Prescan(PTStreamDesc** desc);

  IAsyncReader* Reader() const { return m_pReader; }
  LONGLONG Position() const { return m_position; }
  void SetPosition(LONGLONG position) { m_position = position; }
  LONGLONG TotalLength() const { return m_total; }
  LONGLONG AvailableLength() const { return m_available; }

 protected:
  IAsyncReader* m_pReader;
  LONGLONG m_total = 0;
  LONGLONG m_available = 0;
  LONGLONG m_position = 0;
};

// How much the prescan reads from the start of the source.
enum { PRESCAN_BLOCK = 0x13A000 };
