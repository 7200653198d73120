# kistor: list and extract a small archive generated here (images become PNG files).
set -e
tessel-mkarchive flat sprites.flat 'walk=qnt:32x32' 'notes=zlib:text:frame timings' --talt ajp:16x16
tessel-mkarchive afa2 demo.afa 'readme.txt=text:Hello from an archive' 'cg/title.qnt=qnt:64x48' \
	'cg/アイコン.ajp=ajp:16x16' 'sprites.flat=@sprites.flat'
echo "\$ kistor -l demo.afa"
kistor -l demo.afa
echo "\$ kistor -x demo.afa -o demo-out"
kistor -x demo.afa -o demo-out
echo "\$ kistor -x -n readme.txt -o - demo.afa"
kistor -x -n readme.txt -o - demo.afa
echo
