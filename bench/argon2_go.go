// One Argon2id hash with Go's golang.org/x/crypto/argon2, timed in-process,
// for argon2_bench to compare against. Prints "<seconds> <tag hex>".
// Usage: argon2_go PASSWORD SALT_HEX PASSES MEMORY_KIB LANES TAG_BYTES
package main

import (
	"encoding/hex"
	"fmt"
	"os"
	"strconv"
	"time"

	"golang.org/x/crypto/argon2"
)

func number(s string) uint32 {
	v, err := strconv.ParseUint(s, 10, 32)
	if err != nil {
		fmt.Fprintln(os.Stderr, "bad number:", s)
		os.Exit(2)
	}
	return uint32(v)
}

func main() {
	if len(os.Args) != 7 {
		fmt.Fprintln(os.Stderr, "usage: argon2_go PASSWORD SALT_HEX PASSES MEMORY_KIB LANES TAG_BYTES")
		os.Exit(2)
	}
	salt, err := hex.DecodeString(os.Args[2])
	if err != nil {
		fmt.Fprintln(os.Stderr, "bad salt:", err)
		os.Exit(2)
	}
	passes, memory, lanes, tagBytes := number(os.Args[3]), number(os.Args[4]), number(os.Args[5]), number(os.Args[6])
	start := time.Now()
	tag := argon2.IDKey([]byte(os.Args[1]), salt, passes, memory, uint8(lanes), tagBytes)
	elapsed := time.Since(start)
	fmt.Printf("%.6f %s\n", elapsed.Seconds(), hex.EncodeToString(tag))
}
