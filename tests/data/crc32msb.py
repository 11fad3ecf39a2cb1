"""The CRC-32 of polynomial 0x04C11DB7 taken most significant bit first, not
reflected and with no final inversion, as MPEG sections (initial value
0xFFFFFFFF) and Ogg pages (initial value 0) carry it."""


def crc32_msb(data, crc):
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = (crc << 1 ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    return crc
