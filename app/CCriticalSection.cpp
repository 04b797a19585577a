/*
 * Enter checks that blocking is allowed here, then takes the recursive mutex.
 */
#include "app/CCriticalSection.h"

#include "platform/base/RealtimeCheck.h"

void CCriticalSection::Enter()
{
    platform::CheckMayBlock("CCriticalSection::Enter");
    mutex_.lock();
}

void CCriticalSection::Leave()
{
    mutex_.unlock();
}
