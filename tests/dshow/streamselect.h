// IAMStreamSelect as every demultiplexer answers it: one stream a pin,
// video first; each enabled, in a group of its own, and none can be turned
// off. `majors`: the major type of each stream in order.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "dshow/strmif.h"

namespace dstest {

inline void expect_stream_selection(IAMStreamSelect* select, const std::vector<GUID>& majors) {
  DWORD count = 99;
  ASSERT_EQ(select->Count(&count), S_OK);
  ASSERT_EQ(count, majors.size());
  const LONG n = static_cast<LONG>(count);
  for (LONG i = 0; i < n; i++) {
    SCOPED_TRACE("stream " + std::to_string(i));
    AM_MEDIA_TYPE* mt = nullptr;
    DWORD flags = 99, group = 99;
    LCID lcid = 99;
    WCHAR* name = reinterpret_cast<WCHAR*>(1);
    IUnknown *object = reinterpret_cast<IUnknown*>(1), *unk = reinterpret_cast<IUnknown*>(1);
    ASSERT_EQ(select->Info(i, &mt, &flags, &lcid, &group, &name, &object, &unk), S_OK);
    ASSERT_NE(mt, nullptr);
    EXPECT_EQ(mt->majortype, majors[static_cast<size_t>(i)]);
    DeleteMediaType(mt);
    EXPECT_EQ(flags, AMSTREAMSELECTINFO_ENABLED);
    EXPECT_EQ(group, static_cast<DWORD>(i));
    EXPECT_EQ(lcid, 0u);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(unk, nullptr);
    EXPECT_EQ(select->Info(i, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  }
  // An index out of range fails, whatever is asked.
  const LONG bads[] = {-1, n, n + 1};
  for (LONG bad : bads) {
    AM_MEDIA_TYPE* mt = nullptr;
    EXPECT_EQ(select->Info(bad, &mt, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), E_FAIL) << bad;
    EXPECT_EQ(mt, nullptr) << bad;
    EXPECT_EQ(select->Enable(bad, AMSTREAMSELECTENABLE_ENABLE), E_FAIL) << bad;
  }
  // Enabling a stream that always plays succeeds; turning one off cannot.
  const struct {
    DWORD flags;
    HRESULT result;
  } enables[] = {{AMSTREAMSELECTENABLE_ENABLE, S_OK}, {AMSTREAMSELECTENABLE_ENABLEALL, S_OK}, {0, E_NOTIMPL}};
  for (LONG i = 0; i < n; i++)
    for (const auto& e : enables) EXPECT_EQ(select->Enable(i, e.flags), e.result) << i << " flags " << e.flags;
}

}  // namespace dstest
