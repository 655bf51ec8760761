// The root of the frame chain: calls the routine in %rdi with a null frame
// pointer, so that the routine's frame holds a null caller link and the
// failure report's back-trace ends there.  The unwind table says the same to
// a debugger: this frame has no return address, so its back-trace ends here
// too.
    .text
    .globl call_with_null_frame
    .type call_with_null_frame, @function
call_with_null_frame:
    .cfi_startproc
    .cfi_undefined rip
    push %rbp
    .cfi_adjust_cfa_offset 8
    .cfi_rel_offset rbp, 0
    xor %ebp, %ebp
    call *%rdi
    pop %rbp
    .cfi_adjust_cfa_offset -8
    .cfi_restore rbp
    ret
    .cfi_endproc
    .size call_with_null_frame, .-call_with_null_frame

// No executable stack.
    .section .note.GNU-stack, "", @progbits
